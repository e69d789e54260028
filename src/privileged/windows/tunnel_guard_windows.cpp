#include "privileged/tunnel_guard.h"

namespace hl {

// The engine applies and takes back its own DNS on Windows: nothing to guard yet.
void guard_tunnel(const HelperUser&, std::uint32_t, bool, const PullRules&, const TunnelDns&) {}

void wait_for_tunnel_guard(const HelperUser&) {}

void clean_up_unguarded_tunnel() {}

void clean_up_after_ended_guard(const HelperUser&) {}

}  // namespace hl
