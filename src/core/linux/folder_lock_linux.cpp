#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/fs.h"
#include "core/unique_fd.h"

namespace hl {

// flock belongs to the open file, not to the process: a second open of the same file, even in
// this process, is refused too, and close-on-exec keeps it from children that outlive us.
struct FolderLock::Held {
  UniqueFd fd;
};

FolderLock::FolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder) {
  HL_TRY_VOID(create_folders(folder));
  const std::filesystem::path file = folder / kFolderLockFileName;
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return app_error_from_io_error(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return app_error_from_io_error(errno);
  }
  return std::optional<FolderLock>(FolderLock(std::make_unique<Held>(Held{std::move(fd)})));
}

}  // namespace hl
