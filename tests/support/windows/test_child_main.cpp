// A small program the Windows tests start as a real child process:
//   hl_test_child echo ARGS...          prints each argument as the system splits the command
//                                       line, one per line as "<bytes>:<text>"
//   hl_test_child sleep                 waits until it is stopped
//   hl_test_child exit N                ends with exit code N
//   hl_test_child flood N               writes N bytes to standard output and to standard error,
//                                       then ends with exit code 3
//   hl_test_child pipe-client NAME LINE  opens the named pipe, writes LINE and a line feed, prints
//                                       what comes back until the pipe closes
//   hl_test_child leave-child           starts `hl_test_child sleep` on its own standard streams
//                                       and ends at once, leaving that child holding them

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/windows/win32.h"

namespace {

int pipe_client(const std::wstring& name, const std::string& line) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    if (pipe == INVALID_HANDLE_VALUE) ::Sleep(50);
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    std::printf("connect failed: %lu\n", ::GetLastError());
    return 2;
  }
  const std::string message = line + "\n";
  DWORD written = 0;
  ::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  char chunk[4096];
  DWORD got = 0;
  std::string reply;
  while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    reply.append(chunk, got);
    if (reply.find('\n') != std::string::npos) break;
  }
  std::printf("reply:%s", reply.c_str());
  ::CloseHandle(pipe);
  return 0;
}

// What a console host or a helper program of a real engine does: a process that outlives the one
// that started it and holds a copy of its output streams.
int leave_child() {
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 2;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return 2;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

int main() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr || count < 2) return 64;
  const std::wstring mode = words[1];
  if (mode == L"echo") {
    for (int i = 2; i < count; ++i) {
      const std::string arg = hl::win32::utf8(words[i]);
      std::printf("%zu:%s\n", arg.size(), arg.c_str());
    }
    std::fflush(stdout);
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == L"exit" && count == 3) return std::wcstol(words[2], nullptr, 10);
  if (mode == L"flood" && count == 3) {
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const std::string block(4096, 'x');
    for (long left = std::wcstol(words[2], nullptr, 10); left > 0; left -= 4096) {
      const auto size = static_cast<std::size_t>(std::min<long>(left, 4096));
      std::fwrite(block.data(), 1, size, stdout);
      std::fwrite(block.data(), 1, size, stderr);
    }
    std::fflush(stdout);
    return 3;
  }
  if (mode == L"leave-child") return leave_child();
  if (mode == L"pipe-client" && count == 4) return pipe_client(words[2], hl::win32::utf8(words[3]));
  return 64;
}
