#pragma once
// The user's and the system's folders as Windows names them (known folders), and the temporary
// folder. Every lookup asks the system afresh and never fails: a folder the system cannot give is
// none.

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace hl {

// SHGetKnownFolderPath for the current user, without flags.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id);

// The user's temporary folder as the system reports it (GetTempPath2W where the system has it,
// else GetTempPathW).
std::optional<std::filesystem::path> temporary_folder();

// The system's own Windows folder (not the SystemRoot variable, which the user's environment can
// change); "C:\Windows" when it cannot be read.
std::filesystem::path system_windows_folder();

}  // namespace hl
