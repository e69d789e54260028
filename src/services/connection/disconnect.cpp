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

// `snapshot` is the status as it was just before the caller reset it, in the same hold of the
// status lock: from that reset on, a status poll that finds the engine ended leaves this tunnel's
// bookkeeping to this call, and reports no loss of what the user took down.
void take_down(const AppContext& ctx, const ConnectionStatus& snapshot, bool notify) {
  // The engine recorded in the run folder goes, whatever the status says: a tunnel whose status
  // was lost to an earlier fault, or an engine left by a client killed in the middle of its
  // connect, still has its engine and its working files. The control stops only a live engine.
  tunnel_services().engine->disconnect(ctx->vpn_dir);
  record_ended_tunnel(ctx, snapshot);
  reset_network_caches(ctx);
  if (notify) {
    (void)push_notification(ctx, "info", "Disconnected", "The VPN tunnel has been closed.");
  }
}

ConnectionStatus reset_and_snapshot(ConnectionStatus& status) {
  ConnectionStatus snapshot = status;
  reset_status(status);
  return snapshot;
}

constexpr std::string_view kConnectionLost = "The VPN connection was lost.";

}  // namespace

void disconnect_tunnel(const AppContext& ctx, bool notify) {
  ConnectionStatus snapshot;
  {
    auto status = ctx->status.lock();
    // Whatever step a connect is at, even still taking down another tunnel, it gives up. Asked
    // under the lock the connect tests before it records its tunnel: it either sees the request,
    // or has recorded the tunnel, which this snapshot then shows.
    request_connect_cancel();
    snapshot = reset_and_snapshot(*status);
  }
  take_down(ctx, snapshot, notify);
}

void take_down_tunnel(const AppContext& ctx) {
  ConnectionStatus snapshot;
  {
    auto status = ctx->status.lock();
    snapshot = reset_and_snapshot(*status);
  }
  take_down(ctx, snapshot, false);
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
  OpenVpnEngine::Follow engine = services.engine->follow(ctx->vpn_dir);
  if (engine.tunnel == EngineTunnel::Up) {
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
    // Up again after a restart of its own: the same session goes on.
    if (status->state != ConnectionState::Connected) mark_status_reconnected(*status);
    if (counters) {
      status->rx_bytes = counters->rx_bytes;
      status->tx_bytes = counters->tx_bytes;
    }
    if (!status->local_ip) status->local_ip = std::move(local_ip);
    return;
  }
  if (engine.tunnel == EngineTunnel::Down) {
    // The engine has its own restart under way: the tunnel, its record and its files stay, and
    // so does everything the guard holds for it.
    auto status = ctx->status.lock();
    if (same_tunnel(*status) && status->state == ConnectionState::Connected) {
      mark_status_reconnecting(*status);
    }
    return;
  }

  ConnectionStatus ended;
  std::string message(kConnectionLost);
  if (!engine.lost_reason.empty()) message += ' ' + engine.lost_reason;
  {
    auto status = ctx->status.lock();
    if (!same_tunnel(*status)) return;
    // Under the lock: a connect marks its status connecting before it writes its working files,
    // so only the ended tunnel's are removed.
    services.engine->forget_ended(ctx->vpn_dir);
    ended = *status;
    mark_status_lost(
        *status, engine.lost_reason.empty() ? std::nullopt : std::optional<std::string>(message));
  }
  record_ended_tunnel(ctx, ended);
  (void)push_notification(ctx, "error", "Connection lost", message);
}

}  // namespace hl
