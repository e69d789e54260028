/*
 * Rates servers by how fast each accepts a TCP connection. measure_server_latencies takes a
 * snapshot of the rows that list_servers last stored. resolve_probe_target turns each requested id
 * into a host and port. measure_latencies hands those to a prober in fixed batches and pairs each
 * answer back with its id. The prober is a parameter, so the batching can run with any
 * BatchProber.
 */
#include "commands/latency.h"

#include <algorithm>

#include "commands/commands.h"
#include "core/text.h"

namespace hl::commands {

std::optional<ProbeTarget> resolve_probe_target(const std::vector<ServerListEntry>& rows,
                                                const std::string& server_id) {
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const ServerListEntry& r) { return r.id == server_id; });
  if (row == rows.end()) return std::nullopt;
  ProbeTarget target{server_id, {row->host, 443}};
  // Splitting at the last ':' turns "h:8443" into host "h", port 8443. For "h:99999" the host is
  // still cut to "h", but the port stays 443.
  const std::size_t colon = row->host.rfind(':');
  if (colon == std::string::npos) return target;
  target.address.host = row->host.substr(0, colon);
  const std::optional<std::uint32_t> port = parse_u32_decimal(row->host.substr(colon + 1));
  if (port && *port <= 65535) target.address.port = static_cast<std::uint16_t>(*port);
  return target;
}

std::vector<ServerLatency> measure_latencies(const std::vector<ServerListEntry>& rows,
                                             const std::vector<std::string>& server_ids,
                                             const BatchProber& probe) {
  std::vector<ProbeTarget> targets;
  for (const std::string& id : server_ids) {
    if (auto target = resolve_probe_target(rows, id)) targets.push_back(std::move(*target));
  }
  std::vector<ServerLatency> results;
  results.reserve(targets.size());
  // With 20 targets the batches are 0–15 and 16–19.
  for (std::size_t first = 0; first < targets.size(); first += kProbesAtOnce) {
    const std::size_t end = std::min(targets.size(), first + kProbesAtOnce);
    std::vector<TcpProbeTarget> batch;
    for (std::size_t i = first; i < end; ++i)
      batch.push_back(targets[i].address);
    const std::vector<std::optional<std::uint64_t>> answers = probe(batch, kProbeLimit);
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t k = i - first;
      // Answers missing from a short reply leave those servers without a latency; extra answers
      // are ignored.
      results.push_back({targets[i].server_id, k < answers.size() ? answers[k] : std::nullopt});
    }
  }
  return results;
}

Result<std::vector<ServerLatency>> measure_server_latencies(const CommandEnv& env,
                                                            std::vector<std::string> server_ids) {
  const std::vector<ServerListEntry> rows = env.ctx->server_rows.snapshot();
  return measure_latencies(rows, server_ids, probe_tcp_answers);
}

}  // namespace hl::commands
