#include "services/connection/disconnect.h"

#include <optional>
#include <string>

#include "app/state_ops.h"
#include "core/state/state_file.h"
#include "services/connection/live_status.h"
#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"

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
  if (protocol == std::optional<std::string>(kOpenVpnProtocol)) {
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

}  // namespace hl
