// The tests' stand-in for the engine (installed as openvpn.exe): it answers "--help" with the
// options the client asks about, and otherwise does what the client waits for from a real engine
// once its tunnel is up: its PID in the --writepid file, the completion line in the --log file.
// Then it runs until it is ended.

#include <windows.h>

#include <string>
#include <string_view>

namespace {

bool write_to(const wchar_t* path, std::string_view text, DWORD disposition, DWORD access) {
  const HANDLE file = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
  ::CloseHandle(file);
  return ok && written == text.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* log = nullptr;
  const wchar_t* pid_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--help") {
      const std::string_view help =
          "Usage: openvpn [options]\n--data-ciphers list : ...\n--pull-filter accept|ignore|reject "
          "t : ...\n--disable-dco : ...\n";
      DWORD written = 0;
      ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), help.data(), static_cast<DWORD>(help.size()),
                  &written, nullptr);
      return 1;
    }
    if (i + 1 < argc && arg == L"--log") log = argv[i + 1];
    if (i + 1 < argc && arg == L"--writepid") pid_file = argv[i + 1];
  }
  if (log == nullptr || pid_file == nullptr) return 2;
  if (!write_to(pid_file, std::to_string(::GetCurrentProcessId()) + "\n", CREATE_ALWAYS,
                GENERIC_WRITE) ||
      !write_to(log, "2026-12-15 01:00:00 Initialization Sequence Completed\n", OPEN_ALWAYS,
                FILE_APPEND_DATA)) {
    return 3;
  }
  ::Sleep(INFINITE);
  return 0;
}
