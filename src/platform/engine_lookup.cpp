/*
 * Searches for the engine, with every look at the machine going through the EngineLookupEnv
 * callbacks, so the same rules run against any env given. Installed candidates come from the
 * install folders first and then from the search path. find_installed_engine takes the first
 * candidate whose folder has the driver, and locate_openvpn_engine falls back to the copy under
 * the executable's folder only when none does. Each no-argument form builds a fresh system env per
 * call. write_file_creating_parents is a separate whole-file writer.
 */
#include "platform/engine_lookup.h"

#include <cerrno>
#include <cstdio>

namespace hl {

std::vector<std::string> split_posix_path_variable(std::string_view raw) {
  std::vector<std::string> out;
  while (true) {
    std::size_t colon = raw.find(':');
    std::string_view entry = raw.substr(0, colon);
    // An entry not starting with '/' is dropped, whether empty or relative, so 'a::/usr/bin:bin'
    // keeps only '/usr/bin'.
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    raw.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<std::string> split_windows_path_variable(std::string_view raw) {
  std::vector<std::string> out;
  // An empty variable gives no entry, but 'a;;b' gives three, the middle one empty, because each
  // ';' outside quotes ends an entry.
  if (raw.empty()) return out;
  std::string current;
  bool quoted = false;
  for (char c : raw) {
    // Quotes only switch whether ';' splits and are never copied: '"a;b";c' gives 'a;b' and 'c'.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::optional<std::filesystem::path> find_first_file(
    const EngineLookupEnv& env, const std::vector<std::filesystem::path>& bases,
    const std::vector<std::string>& subfolders, const std::vector<std::string>& names) {
  for (const auto& base : bases) {
    for (const auto& sub : subfolders) {
      // An empty subfolder stands for the base itself. With bases {exe, exe/resources} and
      // subfolders {"", "bin"}, the order tried is exe/name, exe/bin/name, exe/resources/name,
      // exe/resources/bin/name.
      const std::filesystem::path folder = sub.empty() ? base : base / sub;
      for (const auto& name : names) {
        if (auto usable = env.usable_engine(folder / name)) return usable;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_path(const EngineLookupEnv& env,
                                                          std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  if (!env.path_variable) return std::nullopt;
  for (const std::string& folder : split_path_variable(*env.path_variable)) {
    // Every suffix is tried in one folder before the next folder is looked at. With suffixes ""
    // and ".exe", an earlier folder's 'openvpn' beats a later folder's 'openvpn.exe'.
    for (const std::string& suffix : env.program_suffixes) {
      if (auto usable =
              env.usable_engine(std::filesystem::path(folder) / (std::string(name) + suffix))) {
        return usable;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> installed_engine_candidates(const EngineLookupEnv& env) {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : env.install_dirs) {
    // The path usable_engine returns is kept, which may have its links resolved, not dir /
    // engine_file as written.
    if (auto usable = env.usable_engine(dir / env.engine_file)) out.push_back(std::move(*usable));
  }
  if (auto on_path = find_program_on_path(env, env.engine_file)) {
    // The search path's hit is compared by path equality with the paths already kept, so a file
    // already found in an install folder is not listed twice.
    bool listed = false;
    for (const auto& path : out)
      listed = listed || path == *on_path;
    if (!listed) out.push_back(std::move(*on_path));
  }
  return out;
}

namespace {

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::optional<std::filesystem::path> find_installed_engine(const EngineLookupEnv& env) {
  for (auto& candidate : installed_engine_candidates(env)) {
    // A candidate without the driver is passed over, so a later one can still win. The driver
    // check gets the candidate's folder, or '.' for a bare file name.
    if (env.driver_available(folder_of(candidate))) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_shipped_engine(const EngineLookupEnv& env) {
  // Without a known executable that has a parent folder, there is nowhere to look beside it.
  if (!env.executable || !env.executable->has_parent_path()) return std::nullopt;
  const std::filesystem::path exe_dir = env.executable->parent_path();
  return find_first_file(env, {exe_dir, exe_dir / "resources"}, env.shipped_subfolders,
                         {env.engine_file});
}

std::optional<std::filesystem::path> find_shipped_engine_with_driver(const EngineLookupEnv& env) {
  auto shipped = find_shipped_engine(env);
  if (shipped && env.driver_available(folder_of(*shipped))) return shipped;
  return std::nullopt;
}

std::optional<std::filesystem::path> locate_openvpn_engine(const EngineLookupEnv& env) {
  if (auto installed = find_installed_engine(env)) return installed;
  return find_shipped_engine_with_driver(env);
}

bool openvpn_engine_present(const EngineLookupEnv& env) {
  // Presence ignores the driver, so this can be true while locate_openvpn_engine gives none.
  return !installed_engine_candidates(env).empty() || find_shipped_engine(env).has_value();
}

std::optional<std::filesystem::path> find_installed_engine() {
  return find_installed_engine(system_engine_lookup_env());
}
std::optional<std::filesystem::path> find_shipped_engine() {
  return find_shipped_engine(system_engine_lookup_env());
}
std::optional<std::filesystem::path> find_shipped_engine_with_driver() {
  return find_shipped_engine_with_driver(system_engine_lookup_env());
}
std::optional<std::filesystem::path> locate_openvpn_engine() {
  return locate_openvpn_engine(system_engine_lookup_env());
}
bool openvpn_engine_present() {
  return openvpn_engine_present(system_engine_lookup_env());
}

Status write_file_creating_parents(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return app_error_from_io_error(ec);
  }
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return app_error_from_io_error(errno);
  // fwrite is skipped for empty bytes, so an empty file is still created or truncated. On a short
  // write, errno is saved before fclose can change it.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    const int error = errno;
    std::fclose(file);
    return app_error_from_io_error(error);
  }
  // A failing fclose is reported as an error too, even when every write succeeded.
  if (std::fclose(file) != 0) return app_error_from_io_error(errno);
  return {};
}

}  // namespace hl
