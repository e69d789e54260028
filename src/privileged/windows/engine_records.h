#pragma once
// The engine recorded in a run folder (engine_host.h's kRunRecord): its PID and the system's
// creation time of that process, so that a PID another process took over never passes for it.
// Stops decide from this record alone, and a stopped engine's files go only while it names that
// engine. The helper reads it only from the user's run folder when the administrators own that
// folder (trusted_run_folder, run_folder_windows.cpp); these take the folder so that what they
// decide can be shown on a folder of any owner.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "privileged/engine_host.h"

namespace hl {

// prepare_run_folder's work in `folder`, once it is the administrators': the folder is taken
// over for the next engine and its files written, those the engine writes readable by the user
// `user_sid` (a SID's text form).
Status take_run_folder(const std::filesystem::path& folder, std::string_view profile,
                       const std::wstring& user_sid);

// What a stop did, and to which engine: a Stopped one has ended, its files still in its folder.
struct RecordedStop {
  EngineStop outcome = EngineStop::NoSuchProcess;
  EngineRecord engine;
};

// stop_user_engine with the record in `folder` (none: nothing is recorded), up to the removal of
// the files. The recorded engine is ended, and waited for up to kGentleStopLimit so that its files
// can go; any other PID is told apart only as far as every user of the system can (its process
// exists or not).
Result<RecordedStop> stop_engine_recorded_in(const std::optional<std::filesystem::path>& folder,
                                             std::uint32_t pid);

// Removes the files (and the record) of the ended `engine` from `folder`, only while the folder's
// record still names it: by then her other session may have started the next engine there.
void remove_ended_engine_files(const std::filesystem::path& folder, const EngineRecord& engine);

// end_user_engine with the record in `folder`.
Status end_engine_recorded_in(const std::filesystem::path& folder);

}  // namespace hl
