#pragma once
// Rating the servers of the location list by how quickly each answers a connection attempt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/server_list_entry.h"
#include "commands/results.h"
#include "platform/tcp_probe.h"

namespace hl::commands {

inline constexpr std::size_t kProbesAtOnce = 16;
inline constexpr std::chrono::milliseconds kProbeLimit{2000};

struct ProbeTarget {
  std::string server_id;  // as requested
  TcpProbeTarget address;
};

// The row whose id is exactly `server_id`, with its host split at the last ':' into host and port
// ("+" and digits only, 0 to 65535; 443 for anything else or without a ':').
std::optional<ProbeTarget> resolve_probe_target(const std::vector<ServerListEntry>& rows,
                                                const std::string& server_id);

// Probes a batch at once; one answer per target, in order.
using BatchProber = std::function<std::vector<std::optional<std::uint64_t>>(
    const std::vector<TcpProbeTarget>& targets, std::chrono::milliseconds limit)>;

// One result per requested id that names a row, in the request's order (a repeated id is probed
// again); ids that name no row are left out. The probes run in batches of at most 16, the next
// batch only once the last has ended.
std::vector<ServerLatency> measure_latencies(const std::vector<ServerListEntry>& rows,
                                             const std::vector<std::string>& server_ids,
                                             const BatchProber& probe);

}  // namespace hl::commands
