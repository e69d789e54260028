#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/unique_fd.h"
#include "platform/file_contents.h"
#include "platform/linux/pidfd_stop.h"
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

// Whether a process holds the PID, ended or not, and whether or not this one may signal it.
bool pid_held(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string stop_failure(std::uint32_t pid, int error) {
  return "could not stop PID " + std::to_string(pid) + ": error " + std::to_string(error);
}

// Whether the engine's own start is not over: until then it leaves SIGUSR1 at the default or
// ignores it, and from then on it catches it. An engine whose state cannot be read has ended.
bool engine_in_its_start(pid_t pid) {
  const UniqueFd status(
      ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t n = status.valid() ? ::read(status.get(), text, sizeof text - 1) : -1;
  if (n <= 0) return false;
  text[n] = '\0';
  const char* caught = std::strstr(text, "\nSigCgt:\t");
  if (caught == nullptr) return false;
  const unsigned long long mask = std::strtoull(caught + 9, nullptr, 16);
  return (mask >> (SIGUSR1 - 1) & 1) == 0;
}

// How long a stop that came in the engine's start waits before it looks at the engine again; each
// later look waits twice as long. A short start is over within a few milliseconds (nothing tells
// from outside when), and a start that lasts is looked at a few times in all (nine in 3 s), each
// look further past the time where the engine forgets a SIGTERM, however slowly it runs.
constexpr std::chrono::milliseconds kFirstStartLook{5};

// Stops `pid` with `signal_number` through a pidfd, so that the signal reaches the process that
// was looked up even if the PID were reused in between; with `engine_deadline`, the engine's
// gentle stop (send_engine_stop).
Status stop_process(std::uint32_t pid, int signal_number,
                    std::optional<std::chrono::steady_clock::time_point> engine_deadline) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  // No process can have a PID above the largest the system hands out: there is nothing to stop.
  if (!representable_pid(pid)) return {};
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ESRCH) return {};
    if (error != ENOSYS) return AppError::command(stop_failure(pid, error));
    if (::kill(static_cast<pid_t>(pid), signal_number) == 0 || errno == ESRCH) return {};
    return AppError::command(stop_failure(pid, errno));
  }
  const UniqueFd pidfd(static_cast<int>(fd));
  const int error = engine_deadline
                        ? send_engine_stop(pidfd.get(), static_cast<pid_t>(pid), *engine_deadline)
                        : send_pidfd_signal(pidfd.get(), signal_number);
  if (error != 0) return AppError::command(stop_failure(pid, error));
  return {};
}

}  // namespace

int send_pidfd_signal(int pidfd, int signal_number) {
  const long sent = ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U);
  return sent == 0 || errno == ESRCH ? 0 : errno;
}

bool pidfd_ended_by(int pidfd, std::chrono::steady_clock::time_point deadline) {
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

int send_engine_stop(int pidfd, pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // The start is looked at before each SIGTERM, and another follows only one that came in it: the
  // first sent once the start is over is the last (another would cut short what the engine does
  // on its way out, its exit notice to its server).
  bool in_start = engine_in_its_start(pid);
  std::chrono::milliseconds wait = kFirstStartLook;
  for (;;) {
    if (const int error = send_pidfd_signal(pidfd, SIGTERM); error != 0 || !in_start) return error;
    const auto look = std::min(deadline, std::chrono::steady_clock::now() + wait);
    if (pidfd_ended_by(pidfd, look) || look == deadline) return 0;
    in_start = engine_in_its_start(pid);
    wait *= 2;
  }
}

bool is_process_alive(std::uint32_t pid) {
  if (!representable_pid(pid) || !pid_held(static_cast<pid_t>(pid))) return false;
  const char state = process_state(pid);
  // 'Z' zombie, 'X' dead: ended, only the PID is still held.
  if (state == 'Z' || state == 'X') return false;
  // No state to read: a process this one may not see, or a zombie its parent reaped just after
  // the look above (an engine's adoptive init reaps it the moment it ends). Only the first still
  // holds the PID.
  return state != 0 || pid_held(static_cast<pid_t>(pid));
}

Status terminate_process(std::uint32_t pid, bool force) {
  return stop_process(pid, force ? SIGKILL : SIGTERM, std::nullopt);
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
  const UniqueFd pidfd(static_cast<int>(fd));
  return pidfd_ended_by(pidfd.get(), deadline) || !is_process_alive(pid);
}

Status stop_engine_gently(std::uint32_t pid, std::chrono::milliseconds limit) {
  return stop_process(pid, SIGTERM, std::chrono::steady_clock::now() + limit);
}

}  // namespace hl
