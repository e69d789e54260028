#pragma once
// The location list: one row per location of the catalogue, marked with whether a stored profile
// exists for it, whether it is a favourite and whether it is the server of the tunnel that is up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/client/records.h"
#include "app/server_list_entry.h"
#include "core/state/records.h"

namespace hl::commands {

// A fetched catalogue is reused while fewer than 1800 whole seconds have passed since.
inline constexpr std::chrono::seconds kServerCacheLifetime{1800};

// One row, `connected` false: the first stored profile (in stored order) whose server id is one of
// the location's node ids gives `imported`, `server_id`, `latency_ms` and `favorite`.
ServerListEntry build_server_list_entry(const api::ServerLocation& location,
                                        const std::vector<StoredProfile>& profiles,
                                        const std::vector<std::uint64_t>& favorite_servers);

// The server of the stored profile whose id is exactly `profile_id`, when both exist.
std::optional<std::uint64_t> connected_server_id(const std::vector<StoredProfile>& profiles,
                                                 const std::optional<std::string>& profile_id);

}  // namespace hl::commands
