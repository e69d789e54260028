#pragma once
// Testing whether a process still runs and stopping one. PIDs are unsigned 32-bit numbers; 0 is
// never a process.

#include <chrono>
#include <cstdint>

#include "core/result.h"

namespace hl {

// True while the process exists and has not ended. A process of another user counts as alive; one
// that has ended but was not yet reaped (a zombie) counts as ended.
bool is_process_alive(std::uint32_t pid);

// Stops a process: a gentle stop (SIGTERM) or, with `force`, an immediate one (SIGKILL). A process
// that no longer exists is no error; any other failure (no permission included) is `command_failed`
// "could not stop PID {}: error {}". PID 0 is `invalid_input` "0 is not a PID"; a number above
// the largest PID the system hands out names no process and counts as stopped.
Status terminate_process(std::uint32_t pid, bool force);

// A gentle stop of the VPN engine `pid`, as terminate_process gives it, that takes effect in the
// engine's own start too, where the engine may take a SIGTERM and forget it, however long that
// start lasts: Linux follows an engine in its start, for `limit` at most, and stops it again at a
// few looks spaced ever wider, and once more when a look finds the start over.
Status stop_engine_gently(std::uint32_t pid, std::chrono::milliseconds limit);

// Waits until the process has ended, at most `limit`: the end itself wakes the wait (a pidfd on
// Linux, the process handle on Windows), so a stop returns the moment the process is gone. True
// once it has ended (a PID that names no process counts as ended), false while it still runs.
bool wait_process_end(std::uint32_t pid, std::chrono::milliseconds limit);

}  // namespace hl
