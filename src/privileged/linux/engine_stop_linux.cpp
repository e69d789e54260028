#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/linux/pidfd_stop.h"
#include "privileged/linux/engine_processes.h"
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

std::chrono::steady_clock::time_point gentle_stop_deadline() {
  return std::chrono::steady_clock::now() + kGentleStopLimit;
}

}  // namespace

Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool force) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  // Above the largest PID the system hands out no process can exist.
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return EngineStop::NoSuchProcess;
  if (auto engine = recorded_engine(user); engine && engine->record.pid == pid) {
    const auto deadline = gentle_stop_deadline();
    const int pidfd = engine->pidfd.get();
    const int error = force ? send_pidfd_signal(pidfd, SIGKILL)
                            : send_engine_stop(pidfd, static_cast<pid_t>(pid), deadline);
    if (error != 0) {
      return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                               std::to_string(error));
    }
    // Its files go once it has ended (an engine still ending may yet write to them, or make them
    // anew), and only while they are its own: her other session may have started the next
    // engine by then.
    if (pidfd_ended_by(pidfd, deadline)) {
      remove_ended_engine_files(user, engine->record, /*with_output=*/true);
    }
    return EngineStop::Stopped;
  }
  return process_visible_to(user, static_cast<pid_t>(pid)) ? EngineStop::NotAnEngine
                                                           : EngineStop::NoSuchProcess;
}

Status end_user_engine(const HelperUser& user) {
  auto engine = recorded_engine(user);
  if (!engine) return {};
  const int pidfd = engine->pidfd.get();
  const auto deadline = gentle_stop_deadline();
  (void)send_engine_stop(pidfd, static_cast<pid_t>(engine->record.pid), deadline);
  if (pidfd_ended_by(pidfd, deadline)) return {};
  (void)send_pidfd_signal(pidfd, SIGKILL);
  if (pidfd_ended_by(pidfd, gentle_stop_deadline())) return {};
  return AppError::command("could not stop PID " + std::to_string(engine->record.pid) +
                           ", the engine started earlier");
}

}  // namespace hl
