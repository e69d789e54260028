#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>

#include "core/unique_fd.h"
#include "privileged/credentials_watch.h"
#include "privileged/engine_host.h"

namespace hl {
namespace {

// Lines after which the engine no longer reads its credentials file: the tunnel is up, or the
// engine gave up.
constexpr std::array<std::string_view, 3> kSettledMarkers = {
    "Initialization Sequence Completed", "AUTH_FAILED", "Exiting due to fatal error"};

std::mutex& copy_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Counts the copies written; guarded by copy_mutex().
std::uint64_t& copy_generation() {
  static std::uint64_t generation = 0;
  return generation;
}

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
      text_.append(chunk, static_cast<std::size_t>(n));
      for (std::string_view marker : kSettledMarkers) {
        if (text_.find(marker) != std::string::npos) return true;
      }
      // Keep enough of this read that a marker split across two reads is still found.
      if (text_.size() > kKeep) text_.erase(0, text_.size() - kKeep);
    }
  }

 private:
  static constexpr std::size_t kKeep = 64;
  UniqueFd fd_;
  std::string text_;
};

void forget_copy(const HelperUser& user, std::uint64_t generation) {
  std::lock_guard lock(copy_mutex());
  if (copy_generation() == generation) remove_run_credentials(user);
}

void watch(HelperUser user, std::uint32_t pid, std::chrono::milliseconds limit,
           std::uint64_t generation) {
  // Through syscall(): Debian's glibc 2.36 declares pidfd_open without C linkage for C++.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
  if (!pidfd.valid()) return forget_copy(user, generation);  // already gone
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
  forget_copy(user, generation);
}

}  // namespace

std::unique_lock<std::mutex> begin_credentials_copy() {
  std::unique_lock lock(copy_mutex());
  ++copy_generation();
  return lock;
}

void forget_credentials_when_engine_settles(const HelperUser& user, std::uint32_t pid,
                                            std::chrono::milliseconds limit) {
  std::uint64_t generation;
  {
    std::lock_guard lock(copy_mutex());
    generation = copy_generation();
  }
  std::thread(watch, user, pid, limit, generation).detach();
}

}  // namespace hl
