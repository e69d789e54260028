#include "privileged/tunnel_dns_guard.h"

namespace hl {

// The engine applies and takes back its own DNS on Windows: nothing to guard.
void guard_tunnel_dns(const HelperUser&, std::uint32_t, bool) {}

void revert_unguarded_tunnel_dns() {}

}  // namespace hl
