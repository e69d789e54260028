/*
 * Decides where the Windows build looks for the OpenVPN engine and the Wintun library, and which
 * found engine files may be run. Trusted folders come from known folders and the system Windows
 * folder. protected_program_file resolves a candidate's final path and accepts it only inside one
 * of those folders. system_engine_lookup_env gathers the search path, file name and the acceptance
 * and driver callbacks into one EngineLookupEnv. helper_child_path builds the narrower PATH given
 * to the elevated child.
 */
#include <cstdlib>

#include "core/text.h"
#include "core/windows/win32.h"
#include "platform/engine_lookup.h"
#include "platform/executable_path.h"
#include "platform/windows/engine_paths.h"
#include "platform/windows/known_folders.h"

namespace hl {
namespace {

// Appended to each program-files folder, e.g. "C:\Program Files" becomes "C:\Program
// Files\OpenVPN\bin".
constexpr std::wstring_view kInstallSuffix = L"OpenVPN\\bin";

// The path as the system resolves it (links and junctions followed), without the "\\?\" prefix;
// none for a path that cannot be opened or that lies on a network share.
std::optional<std::wstring> final_path(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too, since both engine files and trusted
  // folders are resolved here; the wide sharing flags keep a file that others hold open from
  // failing the call.
  const win32::Handle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  // When the path fits, the call returns its length without the NUL; otherwise it returns the size
  // needed. Example: a 300-character path first returns 301, the buffer grows to 301, then the
  // call returns 300 and the buffer is trimmed to it.
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(),
                                                static_cast<DWORD>(buffer.size()), 0);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  // The UNC form is tested first because it also begins with the local prefix; a share is refused
  // rather than stripped.
  if (buffer.starts_with(kUnc)) return std::nullopt;
  if (buffer.starts_with(kLocal)) buffer.erase(0, kLocal.size());
  return buffer;
}

// Folder names compare without regard to case, as the file system does; ASCII folding suffices
// for the fixed system folders compared here.
bool inside(std::wstring_view file, std::wstring_view folder) {
  // Trailing separators are dropped so "C:\Windows\" and "C:\Windows" compare alike.
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.remove_suffix(1);
  // The file must be longer than the folder plus a separator and have a backslash right after the
  // prefix, so "C:\WindowsX\a" is not inside "C:\Windows" and a folder is not inside itself.
  if (folder.empty() || file.size() <= folder.size() + 1 || file[folder.size()] != L'\\') {
    return false;
  }
  return equals_ignoring_ascii_case(win32::utf8(file.substr(0, folder.size())),
                                    win32::utf8(folder));
}

std::vector<std::filesystem::path> program_files_folders() {
  std::vector<std::filesystem::path> out;
  // When both ids resolve to the same folder, it is kept once (ASCII case ignored), so no folder
  // is searched twice.
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesX86}) {
    auto folder = known_folder(*id);
    if (!folder) continue;
    bool listed = false;
    for (const auto& known : out)
      listed = listed || equals_ignoring_ascii_case(known.string(), folder->string());
    if (!listed) out.push_back(std::move(*folder));
  }
  return out;
}

}  // namespace

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::filesystem::path system_root_dir() {
  return system_windows_folder();
}

std::filesystem::path system_wintun_path() {
  return system_root_dir() / L"System32" / L"wintun.dll";
}

std::vector<std::filesystem::path> openvpn_install_dirs() {
  std::vector<std::filesystem::path> out;
  for (const auto& folder : program_files_folders())
    out.push_back(folder / kInstallSuffix);
  return out;
}

// The PATH entries keep their order and so their priority; system and install folders go only at
// the end.
std::string program_search_path(const std::optional<std::string>& path_variable) {
  std::vector<std::string> entries;
  if (path_variable) entries = split_windows_path_variable(*path_variable);
  const std::string root = win32::utf8(system_root_dir().wstring());
  // With root "C:\Windows" these are "C:\Windows\System32", "C:\Windows" and
  // "C:\Windows\System32\WindowsPowerShell\v1.0".
  std::vector<std::string> system = {root + "\\System32", root,
                                     root + "\\System32\\WindowsPowerShell\\v1.0"};
  for (const auto& dir : openvpn_install_dirs())
    system.push_back(win32::utf8(dir.wstring()));
  for (auto& extra : system) {
    bool listed = false;
    for (const auto& entry : entries)
      listed = listed || equals_ignoring_ascii_case(entry, extra);
    if (!listed) entries.push_back(std::move(extra));
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ';';
    joined += entries[i];
  }
  return joined;
}

bool wintun_available(const std::filesystem::path& engine_folder) {
  return is_file(engine_folder / L"wintun.dll") || is_file(system_wintun_path());
}

std::optional<std::filesystem::path> wintun_library(
    const std::optional<std::filesystem::path>& engine_folder) {
  // The copy beside the engine wins over the system one.
  if (engine_folder && is_file(*engine_folder / L"wintun.dll")) {
    return *engine_folder / L"wintun.dll";
  }
  if (is_file(system_wintun_path())) return system_wintun_path();
  return std::nullopt;
}

std::optional<std::filesystem::path> protected_program_file(const std::filesystem::path& path) {
  // Relative paths are refused, so the answer never depends on the current directory.
  if (!path.is_absolute() || !is_file(path)) return std::nullopt;
  const auto resolved = final_path(path);
  if (!resolved) return std::nullopt;
  std::vector<std::filesystem::path> folders = program_files_folders();
  folders.push_back(system_root_dir());
  for (const auto& folder : folders) {
    // The trusted folders are resolved as well, so both sides are compared as final paths even
    // when a folder is itself reached through a link.
    const auto resolved_folder = final_path(folder);
    if (resolved_folder && inside(*resolved, *resolved_folder)) {
      return std::filesystem::path(*resolved);
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_path_variable(std::string_view raw) {
  return split_windows_path_variable(raw);
}

bool tunnel_driver_available() {
  return is_file(system_wintun_path());
}

EngineLookupEnv system_engine_lookup_env() {
  EngineLookupEnv env;
  env.install_dirs = openvpn_install_dirs();
  std::optional<std::string> path;
  // With no PATH variable, only the system and install folders are searched.
  if (const wchar_t* raw = ::_wgetenv(L"PATH")) path = win32::utf8(raw);
  env.path_variable = program_search_path(path);
  // If the executable's path cannot be read, env.executable keeps its default.
  if (auto exe = current_executable_path()) env.executable = std::move(exe).value();
  // The file that is found is the file that runs: a bare "openvpn" would be started as
  // "openvpn.exe" by the system, so only that name is looked for.
  env.engine_file = "openvpn.exe";
  // Only the empty suffix is tried, because engine_file already ends in ".exe".
  env.program_suffixes = {""};
  env.shipped_subfolders = {"openvpn/windows", "openvpn", ""};
  env.usable_engine = protected_program_file;
  env.driver_available = wintun_available;
  return env;
}

// The system's folders and the install folders only, never the user's PATH: the engine runs
// elevated and would load libraries from any folder listed here.
std::string helper_child_path() {
  const std::string root = win32::utf8(system_root_dir().wstring());
  // Unlike program_search_path, this adds Wbem instead of the PowerShell folder, and no entry
  // comes from the user's PATH.
  std::string out = root + "\\System32;" + root + ";" + root + "\\System32\\Wbem";
  for (const auto& dir : openvpn_install_dirs())
    out += ";" + win32::utf8(dir.wstring());
  return out;
}

}  // namespace hl
