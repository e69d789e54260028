#include "core/folder_lock.h"

#include "core/fs.h"
#include "core/windows/win32.h"

namespace hl {

// A byte-range lock belongs to its handle: a second handle, even in this process, is refused too,
// and the handle is not inheritable, so no child keeps it.
struct FolderLock::Held {
  win32::Handle file;
};

FolderLock::FolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder) {
  HL_TRY_VOID(create_folders(folder));
  const std::filesystem::path file = folder / std::string(kFolderLockFileName);
  win32::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return win32::io_error(::GetLastError());
  OVERLAPPED whole{};
  if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::optional<FolderLock>();
    }
    return win32::io_error(error);
  }
  return std::optional<FolderLock>(FolderLock(std::make_unique<Held>(Held{std::move(handle)})));
}

}  // namespace hl
