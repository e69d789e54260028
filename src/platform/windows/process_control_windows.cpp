#include <string>

#include "core/windows/win32.h"
#include "platform/process_control.h"

namespace hl {

bool is_process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  const win32::Handle process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return false;
  // Signalled once it has ended, even while something still holds its PID open.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// A gentle and a forced stop are the same here: Windows has no signal to ask a console-less
// process to end.
Status terminate_process(std::uint32_t pid, bool /*force*/) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  const auto failed = [pid](DWORD error) {
    return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                             std::to_string(error));
  };
  const win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process.valid()) {
    const DWORD error = ::GetLastError();
    // Only a process that does not exist is already stopped; one we may not open is a failure.
    if (error == ERROR_INVALID_PARAMETER) return {};
    return failed(error);
  }
  if (!::TerminateProcess(process.get(), 1)) {
    const DWORD error = ::GetLastError();
    // A process that has already ended refuses with "access denied".
    if (!is_process_alive(pid)) return {};
    return failed(error);
  }
  return {};
}

// No stop here is forgotten: each ends the process (terminate_process).
Status stop_engine_gently(std::uint32_t pid, std::chrono::milliseconds /*limit*/) {
  return terminate_process(pid, false);
}

bool wait_process_end(std::uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0) return true;
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid())
    return ::GetLastError() == ERROR_INVALID_PARAMETER || !is_process_alive(pid);
  return ::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

}  // namespace hl
