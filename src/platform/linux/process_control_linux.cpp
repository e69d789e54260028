#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "platform/file_contents.h"
#include "platform/process_control.h"

namespace hl {
namespace {

// A PID the kernel can name. Anything above INT_MAX would turn negative as pid_t, and kill() with a
// negative or zero number signals whole process groups.
bool representable_pid(std::uint32_t pid) {
  return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

// The state letter of /proc/<pid>/stat ("R", "S", "Z", ...), or 0 when it cannot be read.
char process_state(std::uint32_t pid) {
  auto contents = read_file_contents("/proc/" + std::to_string(pid) + "/stat");
  if (!contents) return 0;
  const std::string& text = *contents;
  // The command name in parentheses may itself hold ") ", so the state follows the last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

std::string stop_failure(std::uint32_t pid, int error) {
  return "could not stop PID " + std::to_string(pid) + ": error " + std::to_string(error);
}

}  // namespace

bool is_process_alive(std::uint32_t pid) {
  if (!representable_pid(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const char state = process_state(pid);
  // 'Z' zombie, 'X' dead: ended, only the PID is still held.
  return state != 'Z' && state != 'X';
}

Status terminate_process(std::uint32_t pid, bool force) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  // No process can have a PID above the largest the system hands out: there is nothing to stop.
  if (!representable_pid(pid)) return {};
  const int signal_number = force ? SIGKILL : SIGTERM;
  // Through a pidfd, so the signal reaches the process that was looked up even if the PID were
  // reused in between.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ESRCH) return {};
    if (error != ENOSYS) return AppError::command(stop_failure(pid, error));
    if (::kill(static_cast<pid_t>(pid), signal_number) == 0 || errno == ESRCH) return {};
    return AppError::command(stop_failure(pid, errno));
  }
  const long sent =
      ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), signal_number, nullptr, 0);
  const int error = errno;
  ::close(static_cast<int>(fd));
  if (sent == 0 || error == ESRCH) return {};
  return AppError::command(stop_failure(pid, error));
}

bool wait_process_end(std::uint32_t pid, std::chrono::milliseconds limit) {
  if (!representable_pid(pid)) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count(),
        0);
  };
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ESRCH) return true;
    // No pidfd here (a kernel before 5.3): the process table is looked at in short steps.
    for (;;) {
      if (!is_process_alive(pid)) return true;
      if (left() == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left(), 10)));
    }
  }
  // Readable once the process has ended, reaped or not.
  pollfd entry{static_cast<int>(fd), POLLIN, 0};
  bool ended = false;
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(left()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      ended = ready > 0 || !is_process_alive(pid);
      break;
    }
    if (ready == 0) break;
  }
  ::close(static_cast<int>(fd));
  return ended;
}

}  // namespace hl
