#pragma once
// The address from which the service sees this client ("/ip"), asked just before a connect (the
// baseline) and while a tunnel is up (the monitor), and the short-lived cache in front of it that
// keeps the one-second status poll from asking more than once per 10 s (3 s after a failure). The
// poll never waits for a lookup: it answers from the cache and has a lookup run beside it.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "api/client/endpoints.h"
#include "api/client/records.h"
#include "app/app_context.h"
#include "core/runtime/runtime.h"

namespace hl {

inline constexpr int kPublicIpAttempts = 3;
// The pause before attempt n (n > 0) is n times this.
inline constexpr std::chrono::milliseconds kPublicIpRetryPause{300};
inline constexpr std::chrono::seconds kPublicIpCacheTtl{10};
inline constexpr std::chrono::seconds kPublicIpFailureTtl{3};

// Up to three attempts on a copy of the API client (no lock is held while it waits or pauses), on
// the unpooled client unless told otherwise (a connect's baseline, taken before its tunnel). None
// when no attempt gave an address, or once `stop` is requested, which ends a transfer or pause
// under way at once. Never fails.
std::optional<api::PublicIp> lookup_public_ip(
    const AppContext& ctx, std::stop_token stop = {},
    api::IpLookupConnection connection = api::IpLookupConnection::kFresh);

// The same behind the cache: an address younger than 10 s, or a failure younger than 3 s, is
// answered without a request; otherwise the new outcome replaces the entry.
std::optional<api::PublicIp> lookup_public_ip_cached(const AppContext& ctx);

// The status poll's address, at once: the cache's answer while it is young enough, else none, and
// a lookup is started on `runtime` (one at a time per context) whose outcome a later poll takes
// from the cache. The runtime's end stops it.
std::optional<api::PublicIp> public_ip_for_poll(const AppContext& ctx, Runtime& runtime);

void invalidate_public_ip_cache(const AppContext& ctx);

// After a tunnel went down or came up: a fresh pooled HTTP client (no connection from before the
// change is reused), then an empty cache.
void reset_network_caches(const AppContext& ctx);

// What the live status shows of a lookup: the address, its location (none when empty) and whether
// it differs from the address seen before the connect.
struct PublicIpView {
  std::optional<std::string> public_ip;
  std::optional<std::string> public_location;
  bool is_protected = false;
  friend bool operator==(const PublicIpView&, const PublicIpView&) = default;
};

PublicIpView public_ip_view(const std::optional<api::PublicIp>& baseline,
                            const std::optional<api::PublicIp>& current);

}  // namespace hl
