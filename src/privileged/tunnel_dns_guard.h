#pragma once
// DNS through the tunnel, applied by the helper and taken back however the engine ends. The engine
// outlives the helper (and its client), so a guard of its own follows each engine the helper
// starts: every time the engine's log says the tunnel is up it applies what the server pushed
// (pushed_dns.h) through the system's resolver manager (platform/tunnel_dns.h), with the routing of
// every query through the tunnel when leak protection is on; when the engine ends, or the guard is
// told to stop, it takes everything back. The machine has one tunnel device, so one record in the
// helper's root folder says what is applied and by which guard: a helper that starts finds there
// what a guard that did not finish (killed, or the machine's manager unreachable) left behind, and
// takes it back.

#include <cstdint>
#include <string_view>

#include "privileged/helper_user.h"

namespace hl {

// The guard's process name, as the system lists it.
inline constexpr std::string_view kTunnelDnsGuardName = "harrowlyne-dns";

// Starts the guard of the engine `engine_pid` that this helper has just started for `user`, with
// leak protection when `exclusive`. Returns at once; the guard runs on its own until that engine
// has ended.
void guard_tunnel_dns(const HelperUser& user, std::uint32_t engine_pid, bool exclusive);

// Takes back what the record says is applied, unless its guard still runs.
void revert_unguarded_tunnel_dns();

}  // namespace hl
