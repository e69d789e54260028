#include "privileged/linux/run_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace hl {

std::string describe_errno(int error) {
  return std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")";
}

Result<UniqueFd> ensure_root_folder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return AppError::io("could not create " + path + ": " + describe_errno(errno));
  }
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return AppError::io("could not open " + path + ": " + describe_errno(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    return AppError::io("could not inspect " + path + ": " + describe_errno(errno));
  }
  if (st.st_uid != 0) return AppError::io(path + " is not owned by root");
  // mkdir applies the umask; set the mode we mean (and repair one loosened by hand).
  if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0) {
    return AppError::io("could not secure " + path + ": " + describe_errno(errno));
  }
  return dir;
}

Result<UniqueFd> open_helper_run_root() {
  return ensure_root_folder(std::string(kHelperRunRoot), 0711);
}

}  // namespace hl
