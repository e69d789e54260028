#pragma once
// What the files of the Windows engine host (engine_host.h) share. One file a role:
// admin_folders_windows.cpp the administrators' folders and files and the security descriptors
// that keep them theirs; user_files_windows.cpp the reads of the user's files;
// run_folder_windows.cpp the run folder and the engine recorded in it; remote_lookup_windows.cpp
// the profile's names, left to the engine; engine_start_windows.cpp and engine_stop_windows.cpp
// the engine's start and stop; engine_start_lock_windows.cpp the start lock and the one-engine
// check; helper_lifetime_windows.cpp the helper's tie to its client.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/windows/win32.h"
#include "privileged/engine_host.h"
#include "privileged/helper_user.h"

namespace hl {

// The system's text for `error`, with its number.
std::string describe(DWORD error);

// Whether `path` is a folder of the administrators, not a link or junction.
Status check_admin_folder(const std::filesystem::path& path);

// Makes `path` exist as a folder of the administrators, never through a link or junction. What
// stands there and is not such a folder (any user may make C:\ProgramData\Harrowlyne before the
// helper first runs, to keep every user from connecting) is moved aside and the folder made anew;
// when it cannot be, the reason is the failure.
Status ensure_admin_folder(const std::filesystem::path& path, const std::wstring& extra);

// Creates the file `path` anew (what stands there is removed first), the administrators', with
// `extra` entries (what others may do) after theirs, holding `content`. Failures are `io`.
Status write_new_file(const std::filesystem::path& path, std::string_view content,
                      const std::wstring& extra);

// Opens the file `path` for reading and writing, making it the administrators' alone (no other
// entries) when it is not there; what stands there is kept. Invalid when it cannot be opened.
win32::Handle open_admin_file(const std::filesystem::path& path);

// The user's run folder when it and its parent are the administrators' (so that only they can
// have written a record there); none otherwise.
std::optional<std::filesystem::path> trusted_run_folder(const HelperUser& user);

// The system's creation time of a process, in 100 ns units: with its PID it names one process.
std::optional<std::uint64_t> creation_time(HANDLE process);

// Whether the process has ended, without waiting.
bool has_ended(HANDLE process);

struct RecordedEngine {
  EngineRecord record;
  win32::Handle process;  // pins the very process that was recorded
};

// The engine recorded in `folder`, while that very process still runs.
std::optional<RecordedEngine> engine_recorded_in(const std::filesystem::path& folder);

}  // namespace hl
