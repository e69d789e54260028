#pragma once
// Where Windows keeps the engine and the tunnel driver library, and which engine files may be run.
// The helper runs the engine elevated and loads the driver library into itself, so every folder
// trusted here comes from the system's own answers (known folders, the system folder), never from
// environment variables, which a user can set for the helper's elevated session too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

// The system's Windows folder.
std::filesystem::path system_root_dir();
// The system root joined with "System32", then with "wintun.dll".
std::filesystem::path system_wintun_path();
// The program-files folders (64-bit, then 32-bit) each followed by "\OpenVPN\bin", once each.
std::vector<std::filesystem::path> openvpn_install_dirs();
// The entries of PATH in order, then the system folder, the system root, its PowerShell folder and
// the install folders, each added unless already listed (ASCII case ignored); joined by ";".
std::string program_search_path(const std::optional<std::string>& path_variable);
// "wintun.dll" in the engine's folder is a file, else the one in the system folder is.
bool wintun_available(const std::filesystem::path& engine_folder);
// The library to load for an engine found in `engine_folder` (none: no engine): the copy beside it,
// else the system's; none when neither is a file.
std::optional<std::filesystem::path> wintun_library(
    const std::optional<std::filesystem::path>& engine_folder);

// The file, with links and junctions resolved, when it is an existing file (not a folder) inside a
// folder only administrators can change: the program-files folders or the Windows folder. None
// otherwise.
std::optional<std::filesystem::path> protected_program_file(const std::filesystem::path& path);

// True when `path` names an existing entry that is not a folder.
bool is_file(const std::filesystem::path& path);

}  // namespace hl
