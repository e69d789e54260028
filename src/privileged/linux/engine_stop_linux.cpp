#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "privileged/linux/user_groups.h"

namespace hl {
namespace {

// Whether the user could see the process: it exists, has not ended, and (with /proc mounted to hide
// other users' processes) shows to the user at all. Asked in a child that has become the user,
// since root sees every process whatever the mount says.
bool process_visible_to(const HelperUser& user, pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto groups = user_groups(user);
  const pid_t child = ::fork();
  if (child < 0) return true;  // cannot tell: say no more than "not an engine"
  if (child == 0) {
    if (user.uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                          ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                          ::setresuid(user.uid, user.uid, user.uid) != 0)) {
      ::_exit(2);
    }
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(1);
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    // The state follows the last ')': a process that has ended but was not reaped is gone.
    for (ssize_t i = n - 1; i > 0; --i) {
      if (text[i] == ')') ::_exit(i + 2 < n && (text[i + 2] == 'Z' || text[i + 2] == 'X') ? 1 : 0);
    }
    ::_exit(1);
  }
  int status = 0;
  wait_child(child, status);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Whether the process of `pidfd` ends within `limit`.
bool ended_within(int pidfd, std::chrono::milliseconds limit) {
  pollfd entry{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool force) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  // Above the largest PID the system hands out no process can exist.
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return EngineStop::NoSuchProcess;
  if (auto engine = recorded_engine(user); engine && engine->record.pid == pid) {
    if (signal_pidfd(engine->pidfd.get(), force ? SIGKILL : SIGTERM) != 0 && errno != ESRCH) {
      return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                               std::to_string(errno));
    }
    // Its files go once it has: an engine still ending may yet write to them, or make them anew.
    (void)ended_within(engine->pidfd.get(), kGentleStopLimit);
    return EngineStop::Stopped;
  }
  return process_visible_to(user, static_cast<pid_t>(pid)) ? EngineStop::NotAnEngine
                                                           : EngineStop::NoSuchProcess;
}

Status end_user_engine(const HelperUser& user) {
  auto engine = recorded_engine(user);
  if (!engine) return {};
  signal_pidfd(engine->pidfd.get(), SIGTERM);
  if (ended_within(engine->pidfd.get(), kGentleStopLimit)) return {};
  signal_pidfd(engine->pidfd.get(), SIGKILL);
  if (ended_within(engine->pidfd.get(), kGentleStopLimit)) return {};
  return AppError::command("could not stop PID " + std::to_string(engine->record.pid) +
                           ", the engine started earlier");
}

}  // namespace hl
