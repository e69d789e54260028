#pragma once
// Taking the tunnel down: the engine stopped, the session and the day's usage recorded, the live
// status back to its default, the stored connection cleared and written, the service connections
// renewed and the public-address cache emptied.

#include "app/app_context.h"

namespace hl {

// Never fails. The engine is stopped only for the protocol "openvpn" (the live status's, else the
// stored connection's). The session's traffic is the last status counters minus those at
// tunnel-up (D17). While a connect is still connecting, its cancel is requested (D12); the connect
// then ends `cancelled`. `notify` posts "Disconnected" at the end (the interface's disconnect);
// sign-out and a connect replacing a tunnel pass false.
void disconnect_tunnel(const AppContext& ctx, bool notify);

}  // namespace hl
