// The connection as the interface sees it: connect (on request and automatically after sign-in),
// disconnect, cancel, and the status poll, which also notices a tunnel that went away by itself.

#include "commands/connection_commands.h"

#include <algorithm>
#include <utility>

#include "app/state_ops.h"
#include "commands/commands.h"
#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/connection/live_status.h"
#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"

namespace hl::commands {

std::optional<StoredProfile> find_stored_profile(std::vector<StoredProfile> profiles,
                                                 const std::optional<std::string>& profile_id) {
  if (!profile_id) return std::nullopt;
  auto found = std::find_if(profiles.begin(), profiles.end(), [&](const StoredProfile& profile) {
    return profile.id == *profile_id;
  });
  if (found == profiles.end()) return std::nullopt;
  return std::move(*found);
}

namespace {

ConnectionStatus status_copy(const AppContext& ctx) {
  return ctx->status.snapshot();
}

}  // namespace

Result<ConnectionStatus> get_connection_status(const CommandEnv& env) {
  const AppContext& ctx = env.ctx;
  follow_recorded_tunnel(ctx);

  const ConnectionStatus current = status_copy(ctx);
  // While a tunnel is up or coming up, the connection monitor keeps the public address.
  if (current.state == ConnectionState::Connecting || current.state == ConnectionState::Connected) {
    return current;
  }
  // From the cache only: a lookup runs beside the poll and a later poll shows its outcome.
  const std::optional<api::PublicIp> found = public_ip_for_poll(ctx, env.runtime);
  if (!found) return current;
  auto status = ctx->status.lock();
  if (status->state != current.state) return current;
  if (status->public_ip != found->ip) {
    status->public_ip = found->ip;
    status->public_location =
        found->location.empty() ? std::nullopt : std::optional<std::string>(found->location);
  }
  return *status;
}

Result<ConnectionStatus> connect_vpn(const CommandEnv& env, std::optional<std::string> profile_id) {
  // An empty id is an id: it names no profile.
  HL_TRY_VOID(start_connection(env.ctx, std::move(profile_id)));
  return status_copy(env.ctx);
}

Result<std::optional<ConnectionStatus>> auto_connect_if_due(const CommandEnv& env) {
  const AppContext& ctx = env.ctx;
  if (!read_settings(ctx).auto_connect) return std::optional<ConnectionStatus>();
  if (read_profiles(ctx).empty()) return std::optional<ConnectionStatus>();
  if (ctx->status.lock()->since) return std::optional<ConnectionStatus>();
  // The profile of the last connection, else the first: the schedule's profile plays no part.
  HL_TRY_VOID(start_connection(ctx, std::nullopt));
  return std::optional<ConnectionStatus>(status_copy(ctx));
}

Result<ConnectionStatus> disconnect_vpn(const CommandEnv& env) {
  disconnect_tunnel(env.ctx, true);
  return status_copy(env.ctx);
}

Result<ConnectionStatus> cancel_connect(const CommandEnv& env) {
  // What the user cancels while the engine restarts its tunnel is that engine's connecting.
  if (is_reconnecting(status_copy(env.ctx))) {
    disconnect_tunnel(env.ctx, true);
  } else {
    request_connect_cancel();
  }
  return status_copy(env.ctx);
}

}  // namespace hl::commands
