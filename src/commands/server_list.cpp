/*
 * Builds the location list from the server catalogue. The catalogue is kept in the context's cache
 * and fetched again through the API client once 1800 seconds have passed or when none is held.
 * Each location is matched with stored profiles by node id, and the row whose server belongs to
 * the connected profile is marked. The rows are then stored in `server_rows` for the latency
 * probes.
 */
#include "commands/server_list.h"

#include <algorithm>
#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "app/state_ops.h"
#include "commands/commands.h"
#include "commands/connection_commands.h"

namespace hl::commands {

ServerListEntry build_server_list_entry(const api::ServerLocation& location,
                                        const std::vector<StoredProfile>& profiles,
                                        const std::vector<std::uint64_t>& favorite_servers) {
  ServerListEntry row;
  // An empty location id falls back to the host; with neither, the row id is empty.
  row.id = !location.id.empty() ? location.id : location.host.value_or("");
  row.city = location.city.value_or("");
  row.country_code = location.country_code.value_or("");
  row.host = location.host.value_or("");
  row.protocols = location.protocols;
  row.flag = location.flag;
  const auto serves_location = [&](const StoredProfile& profile) {
    // A profile without a server id never matches any location.
    return profile.server_id &&
           std::any_of(location.nodes.begin(), location.nodes.end(),
                       [&](const api::ServerNode& node) { return node.id == *profile.server_id; });
  };
  auto match = std::find_if(profiles.begin(), profiles.end(), serves_location);
  if (match != profiles.end()) {
    row.imported = true;
    row.server_id = match->server_id;
    row.latency_ms = match->latency_ms;
    // `favorite` is set only for a matched profile's server, so a location with no stored profile
    // is never a favourite.
    row.favorite = std::find(favorite_servers.begin(), favorite_servers.end(), *match->server_id) !=
                   favorite_servers.end();
  }
  return row;
}

std::optional<std::uint64_t> connected_server_id(const std::vector<StoredProfile>& profiles,
                                                 const std::optional<std::string>& profile_id) {
  std::optional<StoredProfile> profile = find_stored_profile(profiles, profile_id);
  return profile ? profile->server_id : std::nullopt;
}

Result<std::vector<ServerListEntry>> list_servers(const CommandEnv& env) {
  const AppContext& ctx = env.ctx;
  const std::vector<StoredProfile> profiles = read_profiles(ctx);
  const AppSettings settings = read_settings(ctx);
  // A row is connected only while the tunnel is up for it: a connect still running, and an error
  // that keeps its profile for the message, mark no row.
  std::optional<std::string> status_profile;
  {
    // The braces release the status lock before the cache is read and the catalogue is fetched.
    auto status = ctx->status.lock();
    if (status->state == ConnectionState::Connected) status_profile = status->profile_id;
  }

  std::optional<std::vector<api::ServerLocation>> locations;
  {
    auto cache = ctx->server_cache.lock();
    // The age is measured on the monotonic clock, so a change of the wall clock does not expire or
    // extend the cache.
    if (*cache && std::chrono::duration_cast<std::chrono::seconds>(
                      ctx->clock.now_monotonic() - (*cache)->fetched_at) < kServerCacheLifetime) {
      locations = (*cache)->locations;
    }
  }
  // No cache lock is held during the fetch; it is taken again only to store the new list, stamped
  // with the time the fetch ended.
  if (!locations) {
    // An expired list is never used in place of a failed fetch.
    HL_TRY(locations, with_api_client(ctx, [](const api::ApiClient& client) {
             return api::fetch_server_locations(client);
           }));
    auto cache = ctx->server_cache.lock();
    *cache = ServerCache{ctx->clock.now_monotonic(), *locations};
  }

  const std::optional<std::uint64_t> connected = connected_server_id(profiles, status_profile);
  std::vector<ServerListEntry> rows;
  rows.reserve(locations->size());
  for (const api::ServerLocation& location : *locations) {
    ServerListEntry row = build_server_list_entry(location, profiles, settings.favorite_servers);
    // `connected` is tested first: otherwise two absent server ids would compare equal and mark
    // every unmatched row as connected.
    row.connected = connected && row.server_id == connected;
    rows.push_back(std::move(row));
  }
  *ctx->server_rows.lock() = rows;
  return rows;
}

}  // namespace hl::commands
