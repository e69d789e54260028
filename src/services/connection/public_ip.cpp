#include "services/connection/public_ip.h"

#include <utility>

#include "api/client/endpoints.h"

namespace hl {

std::optional<api::PublicIp> lookup_public_ip(const AppContext& ctx) {
  // Every other use of the service waits for the whole lookup, pauses included.
  auto client = ctx->api.lock();
  for (int attempt = 0; attempt < kPublicIpAttempts; ++attempt) {
    if (attempt > 0) ctx->clock.sleep_for(attempt * kPublicIpRetryPause);
    auto found = api::lookup_public_ip(*client);
    if (found.ok() && found.value()) return std::move(found.value());
  }
  return std::nullopt;
}

std::optional<api::PublicIp> lookup_public_ip_cached(const AppContext& ctx) {
  {
    auto cache = ctx->public_ip_cache.lock();
    if (*cache) {
      // An entry stamped after now (it cannot be, on a monotonic clock) counts as brand new.
      const auto age = ctx->clock.now_monotonic() - (*cache)->looked_up_at;
      const auto ttl = (*cache)->result ? Clock::Duration(kPublicIpCacheTtl)
                                        : Clock::Duration(kPublicIpFailureTtl);
      if (age < ttl) return (*cache)->result;
    }
  }
  std::optional<api::PublicIp> result = lookup_public_ip(ctx);
  auto cache = ctx->public_ip_cache.lock();
  *cache = PublicIpLookup{ctx->clock.now_monotonic(), result};
  return result;
}

void invalidate_public_ip_cache(const AppContext& ctx) {
  ctx->public_ip_cache.lock()->reset();
}

void reset_network_caches(const AppContext& ctx) {
  {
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
