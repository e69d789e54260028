#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/unique_fd.h"
#include "privileged/credentials_watch.h"
#include "privileged/engine_host.h"

namespace hl {
namespace {

// Follows the engine's log from where it was last read; the log only grows while the engine runs.
class LogFollower {
 public:
  explicit LogFollower(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)) {}

  bool settled() {
    if (!fd_.valid()) return false;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n <= 0) return false;
      if (engine_log_settled(text_, std::string_view(chunk, static_cast<std::size_t>(n)))) {
        return true;
      }
    }
  }

 private:
  UniqueFd fd_;
  std::string text_;
};

}  // namespace

void wait_until_engine_settles(const HelperUser& user, std::uint32_t pid,
                               std::chrono::milliseconds limit) {
  // Through syscall(): Debian's glibc 2.36 declares pidfd_open without C linkage for C++.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
  if (!pidfd.valid()) return;  // already gone
  const std::string log = (run_folder_path(user) / std::string(kRunLog)).string();
  UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.valid()) ::inotify_add_watch(notify.get(), log.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  LogFollower follower(log);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each round first reads what the engine wrote, so lines written before the watch began count.
  while (!follower.settled()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {notify.get(), POLLIN, 0}};
    const int ready = ::poll(fds, notify.valid() ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[0].revents & POLLIN)) break;  // time is up, or the engine exited
    char events[4096];
    while (::read(notify.get(), events, sizeof events) > 0) {
    }
  }
}

}  // namespace hl
