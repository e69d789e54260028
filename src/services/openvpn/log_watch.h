#pragma once
// Wakes the wait for the tunnel as soon as the engine writes its log, instead of at the next
// 300 ms poll. The poll stays as it is; a watch only shortens the pause before the next one.

#include <chrono>
#include <filesystem>
#include <memory>

namespace hl {

class LogChanges {
 public:
  virtual ~LogChanges() = default;
  // Waits until the log (or another file beside it) has changed since the last call, or until
  // `timeout` has passed. True when a change ended the wait.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

// Watches the folder of `log` (Linux: inotify), or where the folder may not be read, as in the
// helper's root-owned run folder, the log itself. None where neither can be watched; the caller
// then sleeps its pause out.
std::unique_ptr<LogChanges> watch_log_changes(const std::filesystem::path& log);

}  // namespace hl
