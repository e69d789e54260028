#include <algorithm>
#include <string>
#include <thread>

#include "core/windows/win32.h"
#include "privileged/ipc/pipe_io.h"

namespace hl::ipc {
namespace {

AppError read_failed(DWORD error) {
  return AppError::io("pipe read failed (error " + std::to_string(error) + ")");
}

// How often a reader asks the pipe again while nothing is waiting: reads never block, so a waiting
// reader holds no system read on the pipe.
constexpr std::chrono::milliseconds kPollStep{10};

// The other side has closed its end (109), or the helper's end was disconnected (233).
bool other_side_gone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// The bytes waiting in the pipe, 0 with `ended` set once the other side has gone.
Result<DWORD> bytes_waiting(PipeHandle handle, bool& ended) {
  DWORD available = 0;
  ended = false;
  if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return available;
  const DWORD error = ::GetLastError();
  if (other_side_gone(error)) {
    ended = true;
    return DWORD{0};
  }
  return read_failed(error);
}

}  // namespace

Result<bool> pipe_wait_readable(PipeHandle handle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool ended = false;
    HL_TRY(const DWORD available, bytes_waiting(handle, ended));
    if (available > 0 || ended) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPollStep));
  }
}

Result<std::optional<std::size_t>> pipe_read_some(PipeHandle handle, char* buffer,
                                                  std::size_t max) {
  using Got = std::optional<std::size_t>;
  bool ended = false;
  HL_TRY(const DWORD available, bytes_waiting(handle, ended));
  if (ended) return Got(0);
  if (available == 0) return Got();
  // Sized to what is waiting, so the read never blocks.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, max));
  DWORD got = 0;
  if (!::ReadFile(handle, buffer, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (other_side_gone(error)) return Got(0);
    return read_failed(error);
  }
  // Zero bytes read from a pipe that is still open is nothing, not its end.
  if (got == 0) return Got();
  return Got(got);
}

// One write of the whole line: a message pipe in byte mode takes it at once or fails.
Status pipe_write_all(PipeHandle handle, std::string_view bytes) {
  DWORD written = 0;
  if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return AppError::io("could not reach the helper (error " + std::to_string(::GetLastError()) +
                        ")");
  }
  return {};
}

// The helper's end is disconnected first, so that its client sees the end of the stream even if
// another handle to the instance were still open; on the client's end that call does nothing.
void pipe_close(PipeHandle handle) {
  ::DisconnectNamedPipe(handle);
  ::CloseHandle(handle);
}

}  // namespace hl::ipc
