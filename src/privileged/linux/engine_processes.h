#pragma once
// What the helper knows of the processes it starts, for watchers that must never mistake a reused
// PID for the process they mean.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/unique_fd.h"
#include "platform/dns_guard_state.h"
#include "privileged/engine_host.h"
#include "privileged/helper_user.h"

namespace hl {

// The system's start time of a process (field 22 of /proc/<pid>/stat, in clock ticks since boot):
// with its PID it names one process for good.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// The engine recorded for `user` and a pidfd (close-on-exec) that names that very process.
struct PinnedEngine {
  EngineRecord record;
  UniqueFd pidfd;
};

// The engine recorded for `user` while that is `pid` and still the very process that was recorded;
// none otherwise.
std::optional<PinnedEngine> pin_recorded_engine(const HelperUser& user, std::uint32_t pid);

// The user's run folder, open and locked (hold_run_folder) until the descriptor is closed, while
// its `record_name` names `process`; invalid otherwise. What is removed under it is that
// process's own: a start that has taken the folder over since rewrote the record first, under the
// same lock.
UniqueFd run_folder_held_while_it_records(const HelperUser& user, std::string_view record_name,
                                          const EngineRecord& process);

// Removes the files of `engine`, which has ended, from the user's run folder, as long as the
// folder is still that engine's (not once a start has made it over to the next one): the profile
// with the server's inline keys, and `with_output` the log, PID and status files and the record as
// well. A start that failed keeps its output: its client still reads the failure from the log.
// Only root's own folder and files are touched, never through a link.
void remove_ended_engine_files(const HelperUser& user, const EngineRecord& engine,
                               bool with_output);

// Root's record of the guard that follows the user's engine (tunnel_guard.h), in the form of the
// engine's record, beside it.
void record_tunnel_guard(const HelperUser& user, const EngineRecord& guard);

// A pidfd of the guard recorded for `user` while that very process still runs; invalid otherwise.
UniqueFd recorded_guard_pidfd(const HelperUser& user);

// The guard recorded for `user` once that process has ended; none while it runs or without a
// record.
std::optional<EngineRecord> ended_tunnel_guard(const HelperUser& user);

// Removes the record of `guard`, which has ended, as long as it still names it and the user's
// engine has ended too: while the engine runs, nothing takes the device down when it ends.
void forget_ended_guard(const HelperUser& user, const EngineRecord& guard);
// What the guard holds now, recorded whole (never half written) in the user's run folder for the
// user's client to read; root keeps it, the user may only read it.
void record_dns_guard_state(const HelperUser& user, const DnsGuardState& state);
// Removes that record while it is still the guard `guard`'s own.
void forget_dns_guard_state(const HelperUser& user, const EngineRecord& guard);

}  // namespace hl
