#pragma once
// What the helper knows of the processes it starts, for watchers that must never mistake a reused
// PID for the process they mean.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "core/unique_fd.h"
#include "privileged/engine_host.h"
#include "privileged/helper_user.h"

namespace hl {

// The system's start time of a process (field 22 of /proc/<pid>/stat, in clock ticks since boot):
// with its PID it names one process for good.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// A pidfd of the engine recorded for `user` (close-on-exec) while that is `pid` and still the very
// process that was recorded; invalid otherwise.
UniqueFd recorded_engine_pidfd(const HelperUser& user, std::uint32_t pid);

// Root's record of the guard that follows the user's engine (tunnel_guard.h), in the form of the
// engine's record, beside it.
void record_tunnel_guard(const HelperUser& user, const EngineRecord& guard);

// A pidfd of the guard recorded for `user` while that very process still runs; invalid otherwise.
UniqueFd recorded_guard_pidfd(const HelperUser& user);

}  // namespace hl
