#include <array>
#include <string>
#include <string_view>
#include <thread>

#include "core/windows/win32.h"
#include "privileged/credentials_watch.h"
#include "privileged/engine_host.h"

namespace hl {
namespace {

// Lines after which the engine no longer reads its credentials file: the tunnel is up, or the
// engine gave up.
constexpr std::array<std::string_view, 3> kSettledMarkers = {
    "Initialization Sequence Completed", "AUTH_FAILED", "Exiting due to fatal error"};

// How often the log is read again; the engine's log has no change notification of its own here.
constexpr std::chrono::milliseconds kLogPoll{200};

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
      text_.append(chunk, got);
      for (std::string_view marker : kSettledMarkers) {
        if (text_.find(marker) != std::string::npos) return true;
      }
      // Keep enough of this read that a marker split across two reads is still found.
      if (text_.size() > kKeep) text_.erase(0, text_.size() - kKeep);
    }
  }

 private:
  static constexpr std::size_t kKeep = 64;
  win32::Handle file_;
  std::string text_;
};

void watch(HelperUser user, std::uint32_t pid, std::chrono::milliseconds limit,
           std::uint64_t generation) {
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) return forget_copy(user, generation);  // already gone
  LogFollower follower(run_folder_path(user) / std::string(kRunLog));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!follower.settled()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto wait = std::min(left, kLogPoll);
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
      break;  // the engine exited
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
