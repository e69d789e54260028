#include "services/connection/monitor.h"

#include <utility>

#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"

namespace hl {
namespace {

bool status_connected(const AppContext& ctx) {
  return ctx->status.lock()->state == ConnectionState::Connected;
}

// One lookup pass: the instant of the next one, or none when the tunnel went away meanwhile.
std::optional<Clock::Instant> look_up_and_show(const AppContext& ctx, Clock::Instant pass_start) {
  const std::optional<api::PublicIp> baseline = ctx->public_ip_baseline.snapshot();
  invalidate_public_ip_cache(ctx);
  const std::optional<api::PublicIp> current = lookup_public_ip_cached(ctx);
  const PublicIpView view = public_ip_view(baseline, current);
  const bool ip_check = ctx->state.lock()->settings.ip_check_enabled;
  {
    auto status = ctx->status.lock();
    // A disconnect during the lookup is never overwritten with an address.
    if (status->state != ConnectionState::Connected) return std::nullopt;
    if (view.public_ip) {
      status->public_ip = view.public_ip;
      status->public_location = view.public_location;
    }
    status->is_protected = ip_check && view.is_protected;
  }
  return pass_start +
         (current ? Clock::Duration(kMonitorNextLookup) : Clock::Duration(kMonitorRetryLookup));
}

}  // namespace

void connection_monitor_task(AppContext ctx, std::stop_token stop) {
  Clock& clock = ctx->clock;
  std::optional<Clock::Instant> next_lookup_at;
  while (clock.sleep_for(kMonitorPassPause, stop)) {
    if (!status_connected(ctx)) {
      next_lookup_at.reset();
      continue;
    }
    const Clock::Instant pass_start = clock.now_monotonic();
    if (!next_lookup_at) next_lookup_at = pass_start + kMonitorFirstLookup;
    if (pass_start < *next_lookup_at) continue;
    // A pass that found the tunnel gone leaves the schedule as it was; the next pass goes idle.
    if (auto next = look_up_and_show(ctx, pass_start)) next_lookup_at = *next;
  }
}

void spawn_connection_monitor(const AppContext& ctx) {
  spawn_long_lived(tunnel_services(),
                   [ctx](std::stop_token stop) { connection_monitor_task(ctx, std::move(stop)); });
}

void post_connect_refresh_task(AppContext ctx, std::optional<api::PublicIp> baseline) {
  reset_network_caches(ctx);
  *ctx->public_ip_baseline.lock() = std::move(baseline);
}

void spawn_post_connect_refresh(const AppContext& ctx, std::optional<api::PublicIp> baseline) {
  spawn_detached(tunnel_services(), [ctx, baseline = std::move(baseline)]() mutable {
    post_connect_refresh_task(std::move(ctx), std::move(baseline));
  });
}

}  // namespace hl
