#pragma once
// The persisted state file "app-state.json": pretty JSON, written whole (temporary file, flush,
// rename) and read once at start-up.

#include <filesystem>

#include "core/result.h"
#include "core/state/records.h"

namespace hl {

// Loads the state. Never fails: a missing file gives `default_app_state()`; a file that exists but
// cannot be read or decoded gives it too, after its bytes were kept once as "<name>.broken" beside
// it (replacing an earlier copy) so a damaged file is not lost to the next save.
AppState load_app_state(const std::filesystem::path& path);

// Writes the whole state in the pretty layout, creating the folders (0700); the file is 0600.
// Fails with `io` when a folder or the file cannot be written.
Status save_app_state(const std::filesystem::path& path, const AppState& state);

// The file's text: two-space indented JSON, keys in declared order, days in byte order, no final
// line break.
std::string app_state_to_pretty_json(const AppState& state);

}  // namespace hl
