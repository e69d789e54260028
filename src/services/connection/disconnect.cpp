#include "services/connection/disconnect.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/state_ops.h"
#include "core/state/state_file.h"
#include "services/connection/live_status.h"
#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"
#include "services/openvpn/engine_log.h"

namespace hl {

void record_ended_tunnel(const AppContext& ctx, const ConnectionStatus& snapshot) {
  std::optional<StoredProfile> profile;
  if (snapshot.profile_id) {
    for (StoredProfile& candidate : read_profiles(ctx)) {
      if (candidate.id == *snapshot.profile_id) {
        profile = std::move(candidate);
        break;
      }
    }
  }
  record_session_usage(ctx, snapshot, profile ? &*profile : nullptr);
  {
    auto state = ctx->state.lock();
    state->connection = StoredConnection{};
    (void)save_app_state(ctx->state_path, *state);
  }
  // The address looked up through the tunnel is not the address without it (D30).
  invalidate_public_ip_cache(ctx);
}

namespace {

void take_down(const AppContext& ctx, const ConnectionStatus& snapshot, bool notify) {
  const std::optional<std::string> stored_protocol = ctx->state.lock()->connection.protocol;
  const std::optional<std::string>& protocol =
      snapshot.protocol ? snapshot.protocol : stored_protocol;
  // With nothing recorded, an engine start may still have begun: a client killed in the middle of
  // a connect leaves its working files (the credentials among them), and perhaps its engine.
  std::error_code ec;
  if (protocol == std::optional<std::string>(kOpenVpnProtocol) ||
      (!protocol && std::filesystem::exists(ctx->vpn_dir / std::string(kOpenVpnConfigFile), ec))) {
    tunnel_services().engine->disconnect(ctx->vpn_dir);
  }

  reset_status(*ctx->status.lock());
  record_ended_tunnel(ctx, snapshot);
  reset_network_caches(ctx);
  if (notify) {
    (void)push_notification(ctx, "info", "Disconnected", "The VPN tunnel has been closed.");
  }
}

}  // namespace

void disconnect_tunnel(const AppContext& ctx, bool notify) {
  ConnectionStatus snapshot;
  {
    auto status = ctx->status.lock();
    // Whatever step a connect is at, even still taking down another tunnel, it gives up. Asked
    // under the lock the connect tests before it records its tunnel: it either sees the request,
    // or has recorded the tunnel, which this snapshot then shows.
    request_connect_cancel();
    snapshot = *status;
  }
  take_down(ctx, snapshot, notify);
}

void take_down_tunnel(const AppContext& ctx) {
  take_down(ctx, ctx->status.snapshot(), false);
}

void follow_recorded_tunnel(const AppContext& ctx) {
  ConnectionStatus recorded;
  {
    auto status = ctx->status.lock();
    if (!status->protocol) return;  // nothing recorded: connecting, failed or down
    recorded = *status;
  }
  const auto same_tunnel = [&recorded](const ConnectionStatus& now) {
    return now.protocol == recorded.protocol && now.profile_id == recorded.profile_id &&
           now.since == recorded.since;
  };

  const TunnelServices services = tunnel_services();
  const bool alive = services.engine->is_connected(ctx->vpn_dir);
  if (alive) {
    const std::optional<std::string> name =
        recorded.interface ? recorded.interface : services.engine->hooks().find_tunnel_interface();
    const std::optional<TunnelStartCounters> start = ctx->tunnel_start_counters.snapshot();
    std::optional<InterfaceCounters> counters;
    if (name && start && start->describes(recorded)) {
      const TrafficCounters device = services.interface_counters(*name);
      counters = start->counted(device.rx_bytes, device.tx_bytes);
    }
    std::optional<std::string> local_ip;
    if (!recorded.local_ip) local_ip = services.engine->local_ip(ctx->vpn_dir);
    auto status = ctx->status.lock();
    if (!same_tunnel(*status)) return;
    if (counters) {
      status->rx_bytes = counters->rx_bytes;
      status->tx_bytes = counters->tx_bytes;
    }
    if (!status->local_ip) status->local_ip = std::move(local_ip);
    return;
  }

  ConnectionStatus ended;
  {
    auto status = ctx->status.lock();
    if (!same_tunnel(*status)) return;
    // Under the lock: a connect marks its status connecting before it writes its working files,
    // so only the ended tunnel's are removed.
    services.engine->forget_ended(ctx->vpn_dir);
    ended = *status;
    reset_status(*status);
  }
  record_ended_tunnel(ctx, ended);
}

}  // namespace hl
