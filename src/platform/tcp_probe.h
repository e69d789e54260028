#pragma once
// How quickly servers answer a TCP connection attempt: the time from the attempt to the server's
// answer, whether it accepts or refuses, so a server that refuses connections on the probed port
// still counts as reachable. Name resolution is not timed, but it counts against the time limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hl {

struct TcpProbeTarget {
  std::string host;  // a name, an IPv4 address, or an IPv6 address (brackets allowed)
  std::uint16_t port = 443;
};

// Probes every target at once. For each, in order: the whole milliseconds (rounded down) from the
// connection attempt to its answer, or none when the host does not resolve, cannot be reached, or
// gives no answer within `limit` of the call. Never longer than `limit`, plus a little; never
// fails.
std::vector<std::optional<std::uint64_t>> probe_tcp_answers(
    const std::vector<TcpProbeTarget>& targets, std::chrono::milliseconds limit);

}  // namespace hl
