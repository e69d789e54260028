#pragma once
// Taking the tunnel down: the engine stopped, the session and the day's usage recorded, the live
// status back to its default, the stored connection cleared and written, the service connections
// renewed and the public-address cache emptied.

#include "app/app_context.h"
#include "core/state/connection_status.h"

namespace hl {

// Never fails. The engine is stopped only for the protocol "openvpn" (the live status's, else the
// stored connection's). The session's traffic is the last status counters minus those at
// tunnel-up (D17). While a connect is still connecting, its cancel is requested (D12); the connect
// then ends `cancelled`. `notify` posts "Disconnected" at the end (the interface's disconnect);
// sign-out and a connect replacing a tunnel pass false.
void disconnect_tunnel(const AppContext& ctx, bool notify);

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
