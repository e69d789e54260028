#pragma once
// Finding the OpenVPN engine and checking the tunnel driver. An installed engine (a system folder,
// or a bare name on the search path) is preferred over the copy shipped beside the application, and
// an engine counts only when the tunnel driver is reachable for it. Nothing is cached: each call
// looks again, so an engine installed while the client runs is found at the next call.
//
// The rules are portable and run against an `EngineLookupEnv` (what the lookup reads of the
// machine); `system_engine_lookup_env` fills one for the running system.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hl {

struct EngineLookupEnv {
  // System install folders searched first, in order (Linux: /usr/sbin, /usr/local/sbin).
  std::vector<std::filesystem::path> install_dirs;
  // The raw search-path variable; none when unset.
  std::optional<std::string> path_variable;
  // The running executable; none when it cannot be determined.
  std::optional<std::filesystem::path> executable;
  // The engine's file name ("openvpn").
  std::string engine_file;
  // Suffixes tried after a bare program name on the search path, in order (Windows: "", ".exe").
  std::vector<std::string> program_suffixes{""};
  // Subfolders of the shipped engine below the executable's folder and its "resources" folder, in
  // order; "" is the folder itself.
  std::vector<std::string> shipped_subfolders;
  // The path an engine may be run from: the same file, with links resolved where the platform needs
  // it, when it is a usable engine (Linux: an existing file owned by root in folders only root can
  // change); none otherwise.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> usable_engine;
  // Whether the tunnel driver is reachable for an engine in this folder (Linux: /dev/net/tun
  // exists).
  std::function<bool(const std::filesystem::path& engine_folder)> driver_available;
};

// The lookup on the running system, read afresh.
EngineLookupEnv system_engine_lookup_env();

// Splits a POSIX search path at ':'; empty and relative entries are dropped, since a search that
// depends on the working folder would let it pick the engine.
std::vector<std::string> split_posix_path_variable(std::string_view raw);
// Splits a Windows search path at ';' outside double quotes; the quotes are dropped, empty entries
// stay, an empty text gives no entry.
std::vector<std::string> split_windows_path_variable(std::string_view raw);
// The platform's rule.
std::vector<std::string> split_path_variable(std::string_view raw);

// The first usable `base / sub / name` with bases outermost, then subfolders, then names.
std::optional<std::filesystem::path> find_first_file(
    const EngineLookupEnv& env, const std::vector<std::filesystem::path>& bases,
    const std::vector<std::string>& subfolders, const std::vector<std::string>& names);

// Only bare names are searched: an empty name or one holding "/" or "\" gives none.
std::optional<std::filesystem::path> find_program_on_path(const EngineLookupEnv& env,
                                                          std::string_view name);
// Install folders in order, then the search path's hit unless the same path is already listed.
std::vector<std::filesystem::path> installed_engine_candidates(const EngineLookupEnv& env);
std::optional<std::filesystem::path> find_installed_engine(const EngineLookupEnv& env);
std::optional<std::filesystem::path> find_shipped_engine(const EngineLookupEnv& env);
std::optional<std::filesystem::path> find_shipped_engine_with_driver(const EngineLookupEnv& env);
// The engine to run: installed, else shipped, each only with the driver reachable.
std::optional<std::filesystem::path> locate_openvpn_engine(const EngineLookupEnv& env);
// Some engine exists, installed or shipped, whether or not the driver is reachable.
bool openvpn_engine_present(const EngineLookupEnv& env);

// The same on the running system.
std::optional<std::filesystem::path> find_installed_engine();
std::optional<std::filesystem::path> find_shipped_engine();
std::optional<std::filesystem::path> find_shipped_engine_with_driver();
std::optional<std::filesystem::path> locate_openvpn_engine();
bool openvpn_engine_present();
// The driver on its own (Linux: the character device /dev/net/tun).
bool tunnel_driver_available();

// The search path handed to programs the privileged helper starts: fixed system folders only, never
// the user's own PATH.
std::string helper_child_path();

// Creates the missing parent folders, then writes `bytes` to the file (created or truncated).
Status write_file_creating_parents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hl
