#include <string>
#include <string_view>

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

}  // namespace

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
