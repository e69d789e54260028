#pragma once
// While a tunnel is up, the public address the service sees, its location and whether it differs
// from the address seen before the connect: the connection monitor keeps these three fields of the
// live status current, and after every successful connect a short refresh renews the service
// connections, empties the public-address cache and stores the baseline.

#include <chrono>
#include <optional>
#include <stop_token>

#include "api/client/records.h"
#include "app/app_context.h"

namespace hl {

inline constexpr std::chrono::seconds kMonitorPassPause{1};
// The first lookup of a tunnel, and the next after a lookup that found nothing.
inline constexpr std::chrono::seconds kMonitorFirstLookup{5};
inline constexpr std::chrono::seconds kMonitorRetryLookup{5};
inline constexpr std::chrono::seconds kMonitorNextLookup{30};

// Starts the monitor for the life of the process with its own handle on the context; returns at
// once.
void spawn_connection_monitor(const AppContext& ctx);

// The monitor's body: a pass every second (a plain 1 s sleep between passes), until `stop`. The
// first lookup of a tunnel comes 5 s after the first pass that sees it connected; the next 30 s
// after a lookup that found an address, 5 s after one that did not. Writes only while the status
// is still connected; `protected` only with `ip_check_enabled`.
void connection_monitor_task(AppContext ctx, std::stop_token stop = {});

// Starts the post-connect refresh with `baseline` moved into it; returns at once.
void spawn_post_connect_refresh(const AppContext& ctx, std::optional<api::PublicIp> baseline);

// Renews the pooled HTTP client, empties the public-address cache, and stores `baseline` (none
// replaces an older address too).
void post_connect_refresh_task(AppContext ctx, std::optional<api::PublicIp> baseline);

}  // namespace hl
