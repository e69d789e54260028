#pragma once

#include <chrono>

namespace hl::test {

// How long a test waits for what must come: a guard against a hang only, never a measure. A
// loaded machine (every suite at once, on few cores) can be ten times slower than a quiet one, and
// must pass as it does; what comes in time ends the wait at once.
inline constexpr std::chrono::seconds kHangGuard{30};

}  // namespace hl::test
