#pragma once
// The per-user data folder that holds "app-state.json", "session.json" and the engine's "vpn"
// folder.

#include <filesystem>
#include <optional>
#include <string>

namespace hl {

inline constexpr std::string_view kDataFolderName = "harrowlyne";
inline constexpr std::string_view kFallbackDataFolderName = ".harrowlyne";

// What the lookup reads from the process environment, gathered so the rules can be tested.
struct DataFolderInputs {
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> passwd_home;    // the user's home from the password database
  std::optional<std::filesystem::path> working_folder;
};

// $XDG_DATA_HOME, else ~/.local/share, joined with "harrowlyne". Relative or empty values are
// ignored, as the base-directory rules require. Without any home the folder is ".harrowlyne" in
// the working folder, made absolute so that a later change of the working folder cannot move the
// state. The result is always absolute. Nothing is created.
std::filesystem::path data_folder_from(const DataFolderInputs& inputs);

// The same, read from this process's environment. Cannot fail.
DataFolderInputs current_data_folder_inputs();
std::filesystem::path data_folder();

}  // namespace hl
