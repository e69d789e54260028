#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>

#include "core/unique_fd.h"
#include "services/openvpn/log_watch.h"

namespace hl {
namespace {

class InotifyChanges final : public LogChanges {
 public:
  explicit InotifyChanges(UniqueFd fd) : fd_(std::move(fd)) {}

  bool wait(std::chrono::milliseconds timeout) override {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
      return false;  // the time is up, or a signal: the poll that follows reads anyway
    // Every queued event is consumed: one read of the log covers them all.
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<LogChanges> watch_log_changes(const std::filesystem::path& log) {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return nullptr;
  constexpr std::uint32_t kWritten = IN_MODIFY | IN_CLOSE_WRITE;
  if (::inotify_add_watch(fd.get(), log.parent_path().c_str(), kWritten | IN_CREATE | IN_MOVED_TO) <
          0 &&
      ::inotify_add_watch(fd.get(), log.c_str(), kWritten) < 0) {
    return nullptr;
  }
  return std::make_unique<InotifyChanges>(std::move(fd));
}

}  // namespace hl
