// The location list's rows and the latency probes' targets and batches.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/latency.h"
#include "commands/server_list.h"

namespace hl::commands {
namespace {

// Builds a location with a fixed city, country code and protocol. Each node id becomes an
// "openvpn" node with the same fixed remaining fields.
api::ServerLocation location(std::string id, std::optional<std::string> host,
                             std::vector<std::uint64_t> node_ids) {
  api::ServerLocation l;
  l.id = std::move(id);
  l.host = std::move(host);
  l.city = "City";
  l.country_code = "CC";
  l.protocols = {"openvpn"};
  for (std::uint64_t node : node_ids)
    l.nodes.push_back(api::ServerNode{"openvpn", node, "h", 1});
  return l;
}

// Builds a stored profile that has only an id, an optional server id and an optional latency.
StoredProfile profile(std::string id, std::optional<std::uint64_t> server,
                      std::optional<std::uint64_t> latency = std::nullopt) {
  StoredProfile p;
  p.id = std::move(id);
  p.server_id = server;
  p.latency_ms = latency;
  return p;
}

// The profile list's order decides the match: "first" and "second" both hold server 21, and the
// expected latency of 40 shows the earlier one wins. "no-server" has a latency but no server id,
// so no node can match it.
TEST(ServerRows, AreMatchedToTheFirstStoredProfileOfAnyNode) {
  const std::vector<StoredProfile> profiles = {profile("no-server", std::nullopt, 1),
                                               profile("first", 21, 40), profile("second", 21, 50),
                                               profile("shared", 31)};
  struct Row {
    const char* name;
    api::ServerLocation location;
    std::vector<std::uint64_t> favorites;
    ServerListEntry expected;
  };
  // Builds the expected row. The city, country code and protocol match what `location` always
  // sets.
  auto entry = [](std::string id, std::string host, bool imported,
                  std::optional<std::uint64_t> server, std::optional<std::uint64_t> latency,
                  bool favorite) {
    ServerListEntry e;
    e.id = std::move(id);
    e.city = "City";
    e.country_code = "CC";
    e.host = std::move(host);
    e.protocols = {"openvpn"};
    e.imported = imported;
    e.server_id = server;
    e.latency_ms = latency;
    e.favorite = favorite;
    return e;
  };
  // Node 20 matches nothing and node 21 matches "first", so the first row is imported with latency
  // 40. Node 41 matches no profile, so that row is neither imported nor a favourite even though 41
  // is listed, and its absent host becomes "". An empty id takes the host's text, and "shared" has
  // no latency to carry.
  const std::vector<Row> rows = {
      {"first of two profiles",
       location("nl", "ams", {20, 21}),
       {21},
       entry("nl", "ams", true, 21, 40, true)},
      {"no match is never a favourite",
       location("jp", std::nullopt, {41}),
       {41},
       entry("jp", "", false, std::nullopt, std::nullopt, false)},
      {"empty id falls back to the host",
       location("", "fra1.example", {31}),
       {},
       entry("fra1.example", "fra1.example", true, 31, std::nullopt, false)},
      {"no id and no host",
       location("", std::nullopt, {}),
       {},
       entry("", "", false, std::nullopt, std::nullopt, false)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(build_server_list_entry(row.location, profiles, row.favorites), row.expected);
  }
  // The profile is found by its exact id, so "Shared" misses on case. An unknown id or no id at
  // all gives no server.
  EXPECT_EQ(connected_server_id(profiles, std::string("shared")), std::optional<std::uint64_t>(31));
  EXPECT_EQ(connected_server_id(profiles, std::string("Shared")), std::nullopt);
  EXPECT_EQ(connected_server_id(profiles, std::string("gone")), std::nullopt);
  EXPECT_EQ(connected_server_id(profiles, std::nullopt), std::nullopt);
}

// An entry with only an id and a host, which is all the probe code reads here.
ServerListEntry listed(std::string id, std::string host) {
  ServerListEntry e;
  e.id = std::move(id);
  e.host = std::move(host);
  return e;
}

TEST(ProbeTargets, SplitTheHostAtItsLastColon) {
  struct Row {
    std::string host;
    std::string probed_host;
    std::uint16_t port;
  };
  // The port is the text after the last colon. It falls back to 443 when that text is missing,
  // empty, above 65535, negative, a bare sign or not all digits. A leading '+' is accepted and 0
  // is kept. An unbracketed IPv6 address is split like any host, so "2001:db8::1" gives host
  // "2001:db8:" and port 1. A bracketed one keeps its brackets.
  const std::vector<Row> rows = {
      {"vpn.example:1194", "vpn.example", 1194},
      {"vpn.example", "vpn.example", 443},
      {"vpn.example:", "vpn.example", 443},
      {"vpn.example:99999", "vpn.example", 443},
      {"vpn.example:+8443", "vpn.example", 8443},
      {"vpn.example:-1", "vpn.example", 443},
      {"vpn.example:+", "vpn.example", 443},
      {"vpn.example:12a", "vpn.example", 443},
      {"2001:db8::1", "2001:db8:", 1},
      {"[2001:db8::1]:51820", "[2001:db8::1]", 51820},
      {"10.0.0.1:0", "10.0.0.1", 0},
  };
  for (const Row& row : rows) {
    auto target = resolve_probe_target({listed("id", row.host)}, "id");
    ASSERT_TRUE(target) << row.host;
    EXPECT_EQ(target->address.host, row.probed_host) << row.host;
    EXPECT_EQ(target->address.port, row.port) << row.host;
  }
  // The id lookup is case-sensitive.
  EXPECT_FALSE(resolve_probe_target({listed("id", "h")}, "ID"));
}

// Of the 20 rows, 16 ids are requested. "unknown" is inserted at index 3 and "s5" is appended,
// giving 18 requests and 17 known targets, which run as a batch of 16 and then a batch of 1.
TEST(ProbeBatches, HoldAtMostSixteenAndKeepTheRequestsOrder) {
  std::vector<ServerListEntry> rows;
  for (int i = 0; i < 20; ++i)
    rows.push_back(listed("s" + std::to_string(i), "10.0.0." + std::to_string(i)));
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i)
    ids.push_back("s" + std::to_string(i));
  ids.insert(ids.begin() + 3, "unknown");
  ids.push_back("s5");  // the 17th probe: a repeated id is probed again

  std::vector<std::size_t> batches;
  // Every batch must get the same 2000 ms limit. The batch sizes are recorded in call order.
  auto prober = [&](const std::vector<TcpProbeTarget>& targets, std::chrono::milliseconds limit) {
    EXPECT_EQ(limit, std::chrono::milliseconds(2000));
    batches.push_back(targets.size());
    std::vector<std::optional<std::uint64_t>> answers;
    for (const auto& target : targets) {
      // Host "10.0.0.N" answers N ms, odd ones not at all.
      const int n = std::stoi(target.host.substr(7));
      answers.push_back(n % 2 == 0 ? std::optional<std::uint64_t>(n) : std::nullopt);
    }
    return answers;
  };
  std::vector<ServerLatency> results = measure_latencies(rows, ids, prober);
  EXPECT_EQ(batches, (std::vector<std::size_t>{16, 1}));
  // "unknown" produces no result, so the other ids keep their request order, shifted back over it.
  ASSERT_EQ(results.size(), 17u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(results[i].server_id, "s" + std::to_string(i));
    EXPECT_EQ(results[i].latency_ms, i % 2 == 0 ? std::optional<std::uint64_t>(i) : std::nullopt);
  }
  EXPECT_EQ(results[16].server_id, "s5");

  // An empty id list or an empty row list yields no results and never calls the prober.
  batches.clear();
  EXPECT_TRUE(measure_latencies(rows, {}, prober).empty());
  EXPECT_TRUE(measure_latencies({}, {"s1"}, prober).empty());
  EXPECT_TRUE(batches.empty());
}

}  // namespace
}  // namespace hl::commands
