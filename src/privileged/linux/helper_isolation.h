#pragma once
// The helper is root's, but its user starts it and hands it whatever her own processes carry: a
// session and a terminal that can stop it, a control group she may freeze or kill, the scheduling
// and resource limits she chose, the weight by which the kernel picks a process to end when memory
// runs out. While it holds what other users need (the DNS lock), none of that may reach it, so it
// sheds all of it before it does anything else; the engine and the guard it starts inherit the
// clean state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hl {

// The root-owned control group (cgroup v2) that helpers, engines and guards move into, directly
// under the root of the hierarchy, where no user's delegated subtree reaches.
inline constexpr const char* kHelperControlGroup = "harrowlyne";

// The least stack limit the helper starts under when it may not raise the one its user set: eight
// times the most that it, its guard or a program they run was measured to take (nft's 112 KiB, on
// Debian 12), for other builds of those programs. A desktop's 8 MiB is well above it.
inline constexpr std::uint64_t kHelperStackNeed = 1024 * 1024;

// What isolate_helper_process could not do, and whether the helper may go on.
struct HelperIsolation {
  // One sentence each, for the helper to say; it goes on as before without them.
  std::vector<std::string> notes;
  // A limit its user set before it started, which it may not raise, is below what its own work
  // needs: a sentence naming each such limit, for the helper to say before it ends. Set before
  // anything is written as root (the control group is left untouched then).
  std::optional<std::string> refusal;
};

// Leaves the user's session and terminal, resets the signal dispositions and mask, the
// scheduling policy, nice value, I/O priority, CPU affinity, timer slack, resource limits, OOM
// score adjustment and file mode mask to root's defaults, and moves the process into
// kHelperControlGroup. Runs in the helper's single thread before anything else.
HelperIsolation isolate_helper_process();

}  // namespace hl
