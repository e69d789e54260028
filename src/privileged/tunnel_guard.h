#pragma once
// What an engine set up on the machine, taken back however the engine ends. The engine outlives the
// helper (and its client), so a guard of its own follows each engine the helper starts: every time
// the engine's log says the tunnel is up, and the engine holds the device and it is up indeed, it
// applies the profile's own DNS and the DNS the server pushed (pushed_dns.h) through the system's
// resolver manager (platform/tunnel_dns.h), with the routing of every query through the tunnel
// when leak protection is on; with leak protection it also holds, from the first time until the
// engine ends, a packet filter that keeps every other DNS query in while the tunnel is down or
// reconnecting (platform/dns_filter.h). When the engine ends, or the guard is told to stop, it
// takes the DNS and the filter back and sets the tunnel device down unless another engine holds it
// by then (an engine that was killed leaves its routes on the device, and traffic would go into
// it). When the engine has ended it also clears its files from the run folder (the profile with
// the server's inline keys; the log, PID and status files once the tunnel had been up), unless a
// newer start has made the folder its own. The machine has one tunnel device, so one record in the
// helper's root folder says what DNS is applied and by which guard: a helper that starts finds
// there what a guard that did not finish (killed, or the machine's manager unreachable) left
// behind, and takes it back, with the filter of such a guard.

#include <cstdint>
#include <string_view>

#include "privileged/helper_user.h"
#include "privileged/pushed_dns.h"

namespace hl {

// The guard's process name, as the system lists it (15 characters at most).
inline constexpr std::string_view kTunnelGuardName = "harrowlyne-tun";

// Starts the guard of the engine `engine_pid` that this helper has just started for `user`, with
// leak protection when `exclusive`; it applies the profile's own DNS `own`, then only the pushed
// DNS options the engine takes under `pull`. Returns once the guard runs on its own, until that
// engine has ended; it is recorded as the user's.
void guard_tunnel(const HelperUser& user, std::uint32_t engine_pid, bool exclusive,
                  const PullRules& pull, const TunnelDns& own);

// Waits (up to kGentleStopLimit) until the guard recorded for `user` has ended: called once the
// user's engine has, so that its clean-up is over before the next engine starts.
void wait_for_tunnel_guard(const HelperUser& user);

// Takes back what the record says is applied, unless its guard still runs, and sets the tunnel
// device down unless an engine holds it.
void clean_up_unguarded_tunnel();

// Once the guard recorded for `user` has ended (killed, say, while its engine ran), what it left is
// taken back as clean_up_unguarded_tunnel does, at once rather than at some helper's next start;
// its record goes when the user's engine has ended too. Called after each of the user's requests:
// while the guard runs, or once its record is gone, it costs a read of the record.
void clean_up_after_ended_guard(const HelperUser& user);

}  // namespace hl
