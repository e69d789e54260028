#include <windows.h>

#include "services/openvpn/log_watch.h"

namespace hl {
namespace {

// A change notification on the log's folder: set by every write, creation or rename in it.
class FolderChanges final : public LogChanges {
 public:
  explicit FolderChanges(HANDLE handle) : handle_(handle) {}
  ~FolderChanges() override { ::FindCloseChangeNotification(handle_); }
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  bool wait(std::chrono::milliseconds timeout) override {
    if (::WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return false;
    }
    // Re-armed for the next wait; changes made meanwhile set it again at once.
    ::FindNextChangeNotification(handle_);
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<LogChanges> watch_log_changes(const std::filesystem::path& log) {
  const HANDLE handle = ::FindFirstChangeNotificationW(
      log.parent_path().c_str(), FALSE,
      FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<FolderChanges>(handle);
}

}  // namespace hl
