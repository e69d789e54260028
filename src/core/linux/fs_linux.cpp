/*
 * Reads and writes whole files with POSIX calls, retrying reads and writes that EINTR interrupts
 * and turning each errno into an AppError through app_error_from_io_error. write_file_atomic
 * creates the parent folders, writes into a uniquely named hidden file beside the target and
 * renames it over the target, so readers see either the old or the new content.
 * remove_leftover_temporaries deletes hidden files whose names follow that same pattern, which
 * temporary_prefix and is_temporary_suffix define between them.
 */
#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/unique_fd.h"

namespace hl {
namespace {

Status errno_failure(int error) {
  return app_error_from_io_error(error);
}

// Returns 0 or the errno of the failed write; a short write just advances through the rest, so
// every byte goes out unless an error other than EINTR stops it.
int write_all(int fd, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return app_error_from_io_error(errno);
  std::string content;
  struct stat st {};
  // The size is only a capacity hint: the loop reads until end of file, so a file whose size fstat
  // does not give (a pipe, a size of zero) is still read whole.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return app_error_from_io_error(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status create_folders(const std::filesystem::path& folder, std::filesystem::perms mode) {
  if (folder.empty() || is_folder(folder)) return {};
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // For /a/b the parts are /, a and b: the root is skipped, then /a and /a/b are made in turn;
    // an empty part from a trailing slash is skipped too.
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int error = errno;
    if (error != EEXIST) return errno_failure(error);
    // Something is there already: fine when it is a folder (or a link to one).
    if (!is_folder(prefix)) return errno_failure(ENOTDIR);
  }
  return {};
}

namespace {

// ".<name>." followed by mkostemp's six letters and digits.
std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

bool is_temporary_suffix(std::string_view suffix) {
  constexpr std::size_t kUniqueLength = 6;
  if (suffix.size() != kUniqueLength) return false;
  for (char c : suffix) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms mode, FileDurability durability) {
  const bool flush = durability == FileDurability::kFlushed;
  const std::filesystem::path folder = path.parent_path();
  HL_TRY_VOID(create_folders(folder));

  // A hidden, unique name beside the target: the rename stays within one file system, and two
  // writers of the same file never share a temporary.
  std::string temp = (folder / (temporary_prefix(path) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno_failure(errno);

  int error = write_all(fd.get(), content);
  if (error == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) error = errno;
  if (error == 0 && flush && ::fsync(fd.get()) != 0) error = errno;
  // The descriptor is closed on every path; its error is kept only when nothing failed before it.
  if (const int close_error = fd.close_now(); error == 0) error = close_error;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary is removed and the target keeps its old content, since the rename
  // is the last step.
  if (error != 0) {
    ::unlink(temp.c_str());
    return errno_failure(error);
  }
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return errno_failure(errno);
}

void remove_leftover_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const std::string prefix = temporary_prefix(path);
  UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (dir_fd.get() < 0) return;
  // The directory stream gets a duplicate because closedir closes the descriptor it was given,
  // while dir_fd has to stay open for fstatat and unlinkat.
  DIR* dir = ::fdopendir(::dup(dir_fd.get()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!name.starts_with(prefix) || !is_temporary_suffix(name.substr(prefix.size()))) continue;
    struct stat st {};
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links, folders and files of other users are left alone, even when their names match.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(dir_fd.get(), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace hl
