#pragma once
// Taking the tunnel down: the engine stopped, the session and the day's usage recorded, the live
// status back to its default, the stored connection cleared and written, the service connections
// renewed and the public-address cache emptied.

#include "app/app_context.h"
#include "core/state/connection_status.h"

namespace hl {

// Never fails. The engine recorded in the run folder is stopped whatever the status says, and the
// status is reset before it is: from then on the status poll leaves this tunnel to the disconnect.
// The session's traffic is the last status counters minus those at tunnel-up. A connect in progress
// is asked to cancel, whatever step it is at; it then ends `cancelled`. `notify` posts
// "Disconnected" at the end (the interface's disconnect); sign-out passes false.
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
// lock. Its engine up: the counters (since tunnel-up, D17) and the address are refreshed, and a
// status that said connecting while the engine restarted its tunnel says connected again, the same
// session. Its engine running without its tunnel: connecting, not protected, the tunnel kept.
// Its engine ended: closed as a finished session, its working files gone (D16), the status the
// default or an error with the reason the engine's last lines give, and one "Connection lost"
// notification. Each change is made only when the status still shows that tunnel. Nothing
// recorded: nothing is probed.
void follow_recorded_tunnel(const AppContext& ctx);

}  // namespace hl
