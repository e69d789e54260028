#pragma once
// The end of a process a test stopped or saw stopped: the test asserts that it ended, and leaves
// no zombie of its own behind.

#include <sys/types.h>

#include <chrono>

namespace hl::test {

// Whether process `pid` runs: a zombie has ended, only its PID is still held.
bool process_running(pid_t pid);

// Waits up to `timeout` until process `pid` has ended (a zombie has); whether it did. Reaps
// nothing: for a process that another, the code under test included, is to reap.
bool process_ended(pid_t pid, std::chrono::milliseconds timeout);

// Waits up to `timeout` until process `pid` has ended and reaps it: this process's child, its own
// or adopted as the subreaper (a detached process is adopted once its parent has ended); whether
// it ended and was reaped, here or by a parent of its own.
bool reap_process(pid_t pid, std::chrono::milliseconds timeout);

// Stops `pid` as the product stops its engine: SIGTERM, then SIGKILL once `grace` has passed
// without its end (a process may lose a SIGTERM, as the engine does early in its start); whether
// it ended, reaped as reap_process() does.
bool stop_process(pid_t pid, std::chrono::milliseconds grace);

}  // namespace hl::test
