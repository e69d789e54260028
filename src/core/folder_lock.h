#pragma once
// One writer per data folder: an exclusive lock on a file in the folder, held while its owner
// lives. The system drops the lock when the process ends, however it ends, so a crash leaves
// nothing to clean up; the file itself stays, empty, and is never read.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace hl {

inline constexpr std::string_view kFolderLockFileName = "instance.lock";

class FolderLock {
 public:
  // Creates the folder (private to the user) when it is missing and takes the lock without
  // waiting. None when another holder has it, in this process or another; `io` when the folder or
  // the lock file cannot be made or opened. Processes started later do not inherit the lock.
  static Result<std::optional<FolderLock>> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Gives the lock up.
  ~FolderLock();

 private:
  struct Held;
  explicit FolderLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace hl
