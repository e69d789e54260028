#pragma once
// What the Linux stops share, through a pidfd (which names one process for good): the wait for
// its end, and the engine's gentle stop.

#include <sys/types.h>

#include <chrono>

namespace hl {

// Whether the process of `pidfd` has ended by `deadline` (at once when it has passed): the end
// itself wakes the wait.
bool pidfd_ended_by(int pidfd, std::chrono::steady_clock::time_point deadline);

// Sends `signal_number` to the process of `pidfd`. Returns 0 (also when the process has ended), or
// the errno.
int send_pidfd_signal(int pidfd, int signal_number);

// Sends the engine of `pidfd` (process `pid`) a gentle stop (SIGTERM) that takes effect in the
// engine's own start too, however long that start lasts. Early in it, while it reads its options,
// the engine takes a SIGTERM and then forgets it, and its start may then go on for as long as it
// tries to connect (a TCP server that never answers): waiting for the start to be over before
// sending again would wait in vain. So a stop that comes while the start is not over (the engine
// catches SIGUSR1 from then on) follows the engine, until `deadline` at most, and is sent again at
// each of a few looks spaced ever wider, which soon fall past the time where it is forgotten;
// its end wakes the follow at once. Once a look finds the start over, one more goes and no other:
// an engine whose tunnel runs takes its first, and a second would cut short what it does on its
// way out (the exit notice to its server). An engine past its start when the stop comes gets that
// one SIGTERM alone. Returns 0, or the errno of a signal that could not be sent (an engine that
// has ended is stopped).
int send_engine_stop(int pidfd, pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace hl
