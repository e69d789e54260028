/*
 * Gathers the current user's folder settings from the environment, with the password database as
 * fallback for the home folder and /tmp for temporary files; download_directory builds on them.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/user_folders.h"

namespace hl {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Only absolute values count: unset, empty or relative ones give none.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // The real user is looked up; a failed lookup, a missing entry or a relative home gives none.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

UserFolderEnv system_user_folder_env() {
  UserFolderEnv env;
  env.home = absolute_env("HOME");
  if (!env.home) env.home = home_from_passwd();
  env.xdg_config_home = absolute_env("XDG_CONFIG_HOME");
  env.temp_dir = absolute_env("TMPDIR").value_or("/tmp");
  return env;
}

std::filesystem::path download_directory() {
  return download_directory(system_user_folder_env());
}

}  // namespace hl
