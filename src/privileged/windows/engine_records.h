#pragma once
// The engine recorded in a run folder (engine_host.h's kRunRecord): its PID and the system's
// creation time of that process, so that a PID another process took over never passes for it.
// Stops decide from this record alone. The helper reads it only from the user's run folder when the
// administrators own that folder (trusted_run_folder, run_folder_windows.cpp); these take the
// folder so that what they decide can be shown on a folder of any owner.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"
#include "privileged/engine_host.h"

namespace hl {

// stop_user_engine with the record in `folder` (none: nothing is recorded). The recorded engine is
// ended, and waited for up to kGentleStopLimit so that its files can go; any other PID is told
// apart only as far as every user of the system can (its process exists or not).
Result<EngineStop> stop_engine_recorded_in(const std::optional<std::filesystem::path>& folder,
                                           std::uint32_t pid);

// end_user_engine with the record in `folder`.
Status end_engine_recorded_in(const std::filesystem::path& folder);

}  // namespace hl
