/*
 * Works out where downloads go on an XDG system. download_directory reads user-dirs.dirs under the
 * configuration folder, and parse_user_dirs_entry takes the requested entry from that file's text.
 * When that gives nothing, download_directory tries home/Downloads, then home, then the temporary
 * folder. Everything is read through a UserFolderEnv, so tests can pass made-up folders.
 */
#include "platform/user_folders.h"

#include "core/text.h"
#include "platform/file_contents.h"

namespace hl {

std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view content,
                                                           std::string_view key,
                                                           const std::filesystem::path& home) {
  // Each accepted assignment overwrites this, so a later malformed one leaves the earlier value in
  // place.
  std::optional<std::filesystem::path> found;
  for (std::string_view line : split_lines(content)) {
    // Spaces and tabs around the line are trimmed, and so is a trailing CR from files with CRLF
    // line ends.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // The key must be followed directly by '=', so "KEY = ..." and longer keys sharing the prefix
    // are skipped.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
      continue;
    }
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // Backslash escapes only protect quotes and backslashes in the shell form.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal, so the text a\"b becomes a"b; a backslash at
      // the very end stays as it is.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    static constexpr std::string_view kHome = "$HOME";
    // $HOME counts only as a whole word: "$HOME" or "$HOME/..." expand, while "$HOMEX" falls to
    // the absolute-path test and, not starting with '/', is dropped. The slashes after it are
    // stripped so that home / rest does not restart from the root: "$HOME//Dl" gives home/Dl.
    if (unescaped.rfind(kHome, 0) == 0 &&
        (unescaped.size() == kHome.size() || unescaped[kHome.size()] == '/')) {
      std::string rest = unescaped.substr(kHome.size());
      while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (!unescaped.empty() && unescaped.front() == '/') {
      found = std::filesystem::path(unescaped);
    }
  }
  return found;
}

std::optional<std::filesystem::path> config_home(const UserFolderEnv& env) {
  if (env.xdg_config_home) return env.xdg_config_home;
  if (env.home) return *env.home / ".config";
  return std::nullopt;
}

std::filesystem::path download_directory(const UserFolderEnv& env) {
  // Without a home, the configuration file is not looked for even when xdg_config_home is set, and
  // the temporary folder is the answer.
  if (env.home) {
    if (auto config = config_home(env)) {
      if (auto text = read_file_contents(*config / "user-dirs.dirs")) {
        if (auto dir = parse_user_dirs_entry(*text, "XDG_DOWNLOAD_DIR", *env.home)) return *dir;
      }
    }
    std::error_code ec;
    const std::filesystem::path downloads = *env.home / "Downloads";
    // is_directory reports its errors through ec, and they count as no folder, so this step does
    // not throw.
    if (std::filesystem::is_directory(downloads, ec)) return downloads;
    return *env.home;
  }
  return env.temp_dir;
}

}  // namespace hl
