#pragma once
// Taking the tunnel down: the engine stopped, the session and the day's usage recorded, the live
// status back to its default, the stored connection cleared and written, the service connections
// renewed and the public-address cache emptied.

#include "app/app_context.h"
#include "core/state/connection_status.h"

namespace hl {

// Never fails. The engine is stopped only for the protocol "openvpn" (the live status's, else the
// stored connection's). The session's traffic is the last status counters minus those at
// tunnel-up. A connect in progress is asked to cancel, whatever step it is at; it then ends
// `cancelled`. `notify` posts "Disconnected" at the end (the interface's disconnect); sign-out
// passes false.
void disconnect_tunnel(const AppContext& ctx, bool notify);

// The same steps without the notification and without the cancel: a connect replacing the
// tunnel of another profile.
void take_down_tunnel(const AppContext& ctx);

// The bookkeeping of a tunnel that has ended, however it ended (a disconnect, or a tunnel the
// status poll found gone): the session and the day's usage recorded from `snapshot` (the status as
// it was before it was reset; only with traffic since tunnel-up, D17), then the stored connection
// cleared and the state file written. Never fails.
void record_ended_tunnel(const AppContext& ctx, const ConnectionStatus& snapshot);

// The status poll's look at the tunnel the live status records, probed without holding the status
// lock: alive, its counters (since tunnel-up, D17) and its address are refreshed; gone, it is
// closed as a finished session without any notification, and its working files go with it (D16).
// Either change is made only when the status still shows that tunnel. Nothing recorded: nothing
// is probed.
void follow_recorded_tunnel(const AppContext& ctx);

}  // namespace hl
