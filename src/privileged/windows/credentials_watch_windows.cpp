#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/windows/win32.h"
#include "privileged/credentials_watch.h"
#include "privileged/engine_host.h"

namespace hl {
namespace {

// How often the log is read again; it has no change notification of its own here.
constexpr std::chrono::milliseconds kLogPoll{200};

// Follows the engine's log from where it was last read; the log only grows while the engine runs.
class LogFollower {
 public:
  explicit LogFollower(const std::filesystem::path& path)
      : file_(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}

  bool settled() {
    if (!file_.valid()) return false;
    char chunk[8192];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
      if (engine_log_settled(text_, std::string_view(chunk, got))) return true;
    }
  }

 private:
  win32::Handle file_;
  std::string text_;
};

std::mutex& copy_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Counts the copies written; guarded by copy_mutex().
std::uint64_t& copy_generation() {
  static std::uint64_t generation = 0;
  return generation;
}

void forget_copy(const HelperUser& user, std::uint64_t generation) {
  std::lock_guard lock(copy_mutex());
  if (copy_generation() == generation) remove_run_credentials(user);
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
  std::thread([user, pid, limit, generation] {
    wait_until_engine_settles(user, pid, limit);
    forget_copy(user, generation);
  }).detach();
}

void wait_until_engine_settles(const HelperUser& user, std::uint32_t pid,
                               std::chrono::milliseconds limit) {
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) return;  // already gone
  LogFollower follower(run_folder_path(user) / std::string(kRunLog));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each round first reads what the engine wrote, so lines written before the watch began count.
  while (!follower.settled()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto wait = std::min(left, kLogPoll);
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
      break;  // the engine exited
    }
  }
}

}  // namespace hl
