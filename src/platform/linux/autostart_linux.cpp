/*
 * Turns launch at login on and off on Linux by writing or removing an XDG autostart desktop entry
 * under the user's config folder. XdgAutostart holds the entry's path and a source for the
 * executable's path. The free functions build one for the running user on each call. When the home
 * folder cannot be found, disabling succeeds with nothing to remove. The entry counts as enabled
 * when it is a non-empty regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/executable_path.h"
#include "platform/user_folders.h"

namespace hl {
namespace {

AppError autostart_error(const char* what, int error) {
  return AppError::io(std::string("could not ") + what + " (error " + std::to_string(error) + ")");
}

// Creates the folder and its missing ancestors with mode 0700, as the XDG base-directory rules ask.
int create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  // Each prefix of the path is created in turn, starting at its root. One that exists already is
  // accepted and keeps its own mode. The stat afterwards refuses a final component that exists but
  // is not a folder.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a partial write continues from where it
      // stopped.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path entry_file, ExecutableSource executable)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)) {}

bool XdgAutostart::launch_at_login_enabled() const {
  struct stat st {};
  // A stat failure, a file that is not regular, or an empty file all count as disabled.
  return ::stat(entry_file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Status XdgAutostart::set_launch_at_login(bool enabled) {
  if (!enabled) {
    // A missing entry or a missing folder already means disabled, so those errors count as
    // success.
    if (::unlink(entry_file_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return autostart_error("remove the autostart entry", errno);
  }
  HL_TRY(std::filesystem::path executable, executable_());
  const std::string content = autostart_desktop_entry(executable.string());

  if (int error = create_private_folders(entry_file_.parent_path()); error != 0) {
    return autostart_error("create the autostart folder", error);
  }
  // Written beside the entry and renamed over it, so a reader never sees half an entry.
  std::string temp = entry_file_.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return autostart_error("write the autostart entry", errno);
  int error = 0;
  // fchmod sets the file mkstemp made to 0644 before it replaces the entry. fsync puts the content
  // on disk before the rename makes it visible.
  if (::fchmod(fd, 0644) != 0 || !write_all(fd, content) || ::fsync(fd) != 0) error = errno;
  // A close error is kept only when nothing failed before, so the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), entry_file_.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed, and the old entry, if there was one, stays as it
  // was.
  if (error != 0) {
    ::unlink(temp.c_str());
    return autostart_error("write the autostart entry", error);
  }
  return {};
}

std::optional<std::filesystem::path> xdg_autostart_entry_path() {
  auto config = config_home(system_user_folder_env());
  if (!config) return std::nullopt;
  return *config / "autostart" / "harrowlyne.desktop";
}

bool launch_at_login_enabled() {
  auto path = xdg_autostart_entry_path();
  return path && XdgAutostart(*path, current_executable_path).launch_at_login_enabled();
}

Status set_launch_at_login(bool enabled) {
  auto path = xdg_autostart_entry_path();
  if (!path) {
    if (!enabled) return {};
    return AppError::io("could not find the home folder for the autostart entry");
  }
  return XdgAutostart(*path, current_executable_path).set_launch_at_login(enabled);
}

}  // namespace hl
