#pragma once
// The writers of the live connection record and the process-wide connect-cancel flag.
//
// Each writer changes one group of fields of the record, always together, so a reader that copies
// the record under its lock never sees half of a transition. The caller holds the status lock for
// exactly one of these calls. The record itself and its JSON form are in core/state
// (connection_status.h, state_json.h), shared with the other views.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/state/connection_status.h"

namespace hl {

// The only protocol any writer records.
inline constexpr std::string_view kOpenVpnProtocol = "openvpn";

// Connect, before the tunnel is established: connecting for `profile_id`; the last error and the
// public address are forgotten and the record is not protected; every other field stays.
void mark_status_connecting(ConnectionStatus& status, std::string profile_id);

struct TunnelUp {
  std::string interface;
  std::string profile_id;
  std::int64_t since = 0;
  std::optional<std::string> local_ip;
};

// Tunnel establishment: connected, with the tunnel's facts and protocol "openvpn"; no error and no
// handshake time. The counters start at 0: they count this tunnel's traffic, from the device's
// figures at tunnel-up (D17). The public address fields stay for the monitor to refresh.
void mark_status_connected(ConnectionStatus& status, TunnelUp tunnel);

// The engine start saw the cancel: disconnected, without profile or error.
void mark_status_cancelled(ConnectionStatus& status);

// Any other connect failure: error with its message; the profile stays.
void mark_status_failed(ConnectionStatus& status, std::string message);

// Disconnect, or a tunnel that went away: the whole default record.
void reset_status(ConnectionStatus& status);

// The recorded tunnel's engine still runs, but its tunnel is down (the engine restarts it after its
// server stopped answering): connecting, not protected and without a public address. The tunnel's
// facts (profile, interface, since, counters, protocol) stay: it is the same session, which goes on
// when the engine has its tunnel up again.
void mark_status_reconnecting(ConnectionStatus& status);
// ...and up again: connected, the public address for the monitor to find anew.
void mark_status_reconnected(ConnectionStatus& status);
// Connecting again for a tunnel recorded as up, not connecting for the first time.
bool is_reconnecting(const ConnectionStatus& status);

// The recorded tunnel's engine ended by itself: error with `error` and the profile kept when there
// is one (the engine said why), else the default record.
void mark_status_lost(ConnectionStatus& status, std::optional<std::string> error);

// The connect-cancel flag: false at process start, never persisted. `request_connect_cancel` sets
// it (cancel_connect, a disconnect, sign-out); a connect clears it as it begins, before any of its
// steps; the connect tests it after each of its steps and the engine start before it starts
// anything, at every log poll and at every interface try. A cancel asked for while no connect runs
// is thus forgotten by the next connect, and one asked for at any time during a connect ends it.
std::atomic<bool>& connect_cancel_flag();
void request_connect_cancel();
// How many cancels were asked for since the process started. A connect notes it when it is asked
// for: a request counted since then cancels it even before it has begun (while it waits for a
// cancelled connect to end).
std::uint64_t connect_cancel_count();
// Clears the flag and returns whether it was set.
bool clear_connect_cancel();
bool connect_cancel_requested();
// Stopped when the flag is set, until it is cleared: a service request of the connect is made with
// it, so that a cancel ends a transfer under way at once.
std::stop_token connect_cancel_token();

}  // namespace hl
