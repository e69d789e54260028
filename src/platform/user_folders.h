#pragma once
// The user's folders: home, configuration and downloads. The XDG rules here are Linux's; Windows
// asks the system for its known folders (windows/known_folders.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// The value of `key` (for example "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file, with
// "$HOME" expanded: only the forms "$HOME/..." and "/..." between double quotes are accepted, as
// xdg-user-dirs writes them. The last assignment wins. None when absent or in another form.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view content,
                                                           std::string_view key,
                                                           const std::filesystem::path& home);

struct UserFolderEnv {
  std::optional<std::filesystem::path> home;             // absolute, or none when unknown
  std::optional<std::filesystem::path> xdg_config_home;  // absolute, or none
  std::filesystem::path temp_dir;
};

// What the running system says: HOME (else the password database), XDG_CONFIG_HOME, TMPDIR.
UserFolderEnv system_user_folder_env();

// $XDG_CONFIG_HOME, else home/.config; none without either.
std::optional<std::filesystem::path> config_home(const UserFolderEnv& env);

// Where downloads go: XDG_DOWNLOAD_DIR of user-dirs.dirs, else home/Downloads when that folder
// exists, else home, else the temporary folder. Never fails.
std::filesystem::path download_directory(const UserFolderEnv& env);
// The same on the running system (Windows: the Downloads known folder, else the profile folder,
// else the temporary folder).
std::filesystem::path download_directory();

}  // namespace hl
