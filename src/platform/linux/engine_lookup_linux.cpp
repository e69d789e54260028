/*
 * Finds the openvpn engine and checks that the system can run it. system_engine_lookup_env fills
 * an EngineLookupEnv with install folders, PATH, this program's own path, the subfolders an engine
 * may ship in, and two checks. root_controlled_file accepts a file only when it and every folder
 * above it are root's and closed to other writers. The driver check needs /dev/net/tun to be a
 * character device. helper_child_path is a fixed search path.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "platform/engine_lookup.h"
#include "platform/executable_path.h"
#include "platform/linux/root_owned.h"

namespace hl {
namespace {

constexpr const char* kTunDevice = "/dev/net/tun";

// A sticky folder, such as /tmp at mode 1777, passes even though all may write to it, because only
// an entry's owner can then rename or remove that entry.
bool owned_by_root_and_closed(const struct stat& st) {
  if (st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::optional<std::filesystem::path> root_controlled_file(const std::filesystem::path& path) {
  // Symbolic links are resolved first, so every check applies to the real file. realpath allocates
  // the buffer, and it is freed once copied.
  char* resolved_raw = ::realpath(path.c_str(), nullptr);
  if (resolved_raw == nullptr) return std::nullopt;
  const std::filesystem::path resolved(resolved_raw);
  std::free(resolved_raw);

  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The file itself must be root's and not writable by group or others; the sticky exception holds
  // only for folders.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  // At least one execute bit must be set.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;

  // Walks up from the parent folder; for /usr/sbin/openvpn it checks /usr/sbin, then /usr, then /.
  // stat reuses st on each pass.
  for (std::filesystem::path folder = resolved.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0 || !owned_by_root_and_closed(st)) return std::nullopt;
    // Ends once "/" itself has been checked.
    if (folder == folder.root_path() || !folder.has_parent_path()) break;
  }
  return resolved;
}

std::vector<std::string> split_path_variable(std::string_view raw) {
  return split_posix_path_variable(raw);
}

bool tunnel_driver_available() {
  struct stat st {};
  return ::stat(kTunDevice, &st) == 0 && S_ISCHR(st.st_mode);
}

EngineLookupEnv system_engine_lookup_env() {
  EngineLookupEnv env;
  env.install_dirs = {"/usr/sbin", "/usr/local/sbin"};
  if (const char* path = std::getenv("PATH")) env.path_variable = path;
  if (auto exe = current_executable_path()) env.executable = std::move(exe).value();
  env.engine_file = "openvpn";
  env.shipped_subfolders = {"openvpn/linux", "openvpn", ""};
  env.usable_engine = root_controlled_file;
  // The engine path is ignored: only the tun device counts.
  env.driver_available = [](const std::filesystem::path&) { return tunnel_driver_available(); };
  return env;
}

std::string helper_child_path() {
  // A fixed list, independent of the caller's PATH.
  return "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

}  // namespace hl
