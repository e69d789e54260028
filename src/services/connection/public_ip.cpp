#include "services/connection/public_ip.h"

#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"

namespace hl {

std::optional<api::PublicIp> lookup_public_ip(const AppContext& ctx, std::stop_token stop,
                                              api::IpLookupConnection connection) {
  // On a copy of the client: every other request goes on while this one waits and pauses.
  const api::ApiClient client = api_client_copy(ctx, stop);
  for (int attempt = 0; attempt < kPublicIpAttempts; ++attempt) {
    if (attempt > 0 && !ctx->clock.sleep_for(attempt * kPublicIpRetryPause, stop)) break;
    auto found = api::lookup_public_ip(client, connection);
    if (found.ok() && found.value()) return std::move(found.value());
    if (stop.stop_requested()) break;
  }
  return std::nullopt;
}

namespace {

// The cached outcome while it is young enough to answer (an address 10 s, a failure 3 s).
std::optional<std::optional<api::PublicIp>> fresh_cache_entry(const AppContext& ctx) {
  auto cache = ctx->public_ip_cache.lock();
  if (!*cache) return std::nullopt;
  // An entry stamped after now (it cannot be, on a monotonic clock) counts as brand new.
  const auto age = ctx->clock.now_monotonic() - (*cache)->looked_up_at;
  const auto ttl =
      (*cache)->result ? Clock::Duration(kPublicIpCacheTtl) : Clock::Duration(kPublicIpFailureTtl);
  if (age < ttl) return (*cache)->result;
  return std::nullopt;
}

std::optional<api::PublicIp> lookup_and_cache(const AppContext& ctx, std::stop_token stop) {
  std::optional<api::PublicIp> result = lookup_public_ip(ctx, stop);
  // A lookup cut short by the runtime's end found nothing worth remembering.
  if (stop.stop_requested()) return result;
  *ctx->public_ip_cache.lock() = PublicIpLookup{ctx->clock.now_monotonic(), result};
  return result;
}

}  // namespace

std::optional<api::PublicIp> lookup_public_ip_cached(const AppContext& ctx) {
  if (auto entry = fresh_cache_entry(ctx)) return std::move(*entry);
  return lookup_and_cache(ctx, {});
}

std::optional<api::PublicIp> public_ip_for_poll(const AppContext& ctx, Runtime& runtime) {
  if (auto entry = fresh_cache_entry(ctx)) return std::move(*entry);
  if (!ctx->public_ip_poll_lookup.exchange(true)) {
    Status started = runtime.spawn_command([ctx, stop = runtime.stop_token()] {
      (void)lookup_and_cache(ctx, stop);
      ctx->public_ip_poll_lookup.store(false);
    });
    // A lookup no thread could be started for is not in flight: the next poll asks again.
    if (!started.ok()) ctx->public_ip_poll_lookup.store(false);
  }
  return std::nullopt;
}

void invalidate_public_ip_cache(const AppContext& ctx) {
  ctx->public_ip_cache.lock()->reset();
}

void reset_network_caches(const AppContext& ctx) {
  {
    // Only swaps the client: requests under way keep the old one until they end.
    auto client = ctx->api.lock();
    api::renew_http_client(*client);
  }
  invalidate_public_ip_cache(ctx);
}

PublicIpView public_ip_view(const std::optional<api::PublicIp>& baseline,
                            const std::optional<api::PublicIp>& current) {
  PublicIpView view;
  if (!current) return view;
  view.public_ip = current->ip;
  if (!current->location.empty()) view.public_location = current->location;
  view.is_protected =
      baseline && !baseline->ip.empty() && !current->ip.empty() && baseline->ip != current->ip;
  return view;
}

}  // namespace hl
