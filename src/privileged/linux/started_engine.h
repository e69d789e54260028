#pragma once
// The pidfd of an engine this helper started, for watchers that must never mistake a reused PID for
// that engine.

#include <cstdint>

#include "core/unique_fd.h"

namespace hl {

// A duplicate of the pidfd this helper holds for the engine `pid` it started (close-on-exec);
// invalid when it started no such engine.
UniqueFd started_engine_pidfd(std::uint32_t pid);

}  // namespace hl
