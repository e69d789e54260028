// The start-up repairs and the adoption decision, as pure functions of their inputs.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <vector>

#include "app/app_context.h"

namespace hl {
namespace {

// Unit tests that call the start-up repairs and adopt_running_tunnel directly on values in memory,
// with no folder or clock. Each repair edits AppSettings in place and returns whether it changed
// anything. Adoption takes a stored connection, the vpn directory, probes, a wall time and a
// monotonic instant. It returns the live status, the tunnel-start counters and the public address
// baseline, or nothing when the tunnel is not taken over. kDefault is the fallback base URL the
// repair substitutes.
constexpr std::string_view kDefault = "https://default.example/api/v1";

TEST(RepairBaseUrl, Table) {
  struct Row {
    const char* stored;
    const char* expected;
    bool changed;
  };
  // Surrounding whitespace, including non-breaking and em spaces, and trailing slashes are
  // stripped. A value left empty, such as three slashes, becomes kDefault, and so does the
  // lower-case development URL even with trailing slashes. Extra path segments survive this
  // repair.
  const std::vector<Row> rows = {
      {"https://h.example/api/v1", "https://h.example/api/v1", false},
      {"  https://h.example/api/v1//  ", "https://h.example/api/v1", true},
      {"\u00a0https://h.example/api/v1\u2003", "https://h.example/api/v1", true},
      {"", kDefault.data(), true},
      {"///", kDefault.data(), true},
      {"  \t ", kDefault.data(), true},
      {"http://localhost:8000/api/v1", kDefault.data(), true},
      {"http://localhost:8000/api/v1//", kDefault.data(), true},
      {"HTTP://localhost:8000/api/v1", "HTTP://localhost:8000/api/v1", false},  // byte compare
      {"https://h.example/api/v1/extra/", "https://h.example/api/v1/extra", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    AppSettings settings;
    settings.base_url = row.stored;
    EXPECT_EQ(repair_base_url(settings, kDefault), row.changed);
    EXPECT_EQ(settings.base_url, row.expected);
  }
}

TEST(RepairScheduleTime, Table) {
  struct Row {
    std::optional<std::string> stored;
    bool enabled_before;
    std::optional<std::string> expected;
    bool enabled_after;
    bool changed;
  };
  // A missing time is left alone. A readable time is trimmed and padded to two-digit hour and
  // minute, so " 7:5 " becomes 07:05. A time such as 25:00, or one with seconds, is cleared and
  // switches the schedule off. A disabled schedule stays disabled in each row.
  const std::vector<Row> rows = {
      {std::nullopt, true, std::nullopt, true, false},  // nothing to repair; the update checks it
      {"07:05", true, "07:05", true, false},           {"7:05", true, "07:05", true, true},
      {" 7:5 ", false, "07:05", false, true},          {"25:00", true, std::nullopt, false, true},
      {"07:05:00", false, std::nullopt, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored.value_or("<none>"));
    AppSettings settings;
    settings.schedule_time = row.stored;
    settings.schedule_enabled = row.enabled_before;
    EXPECT_EQ(repair_schedule_time(settings), row.changed);
    EXPECT_EQ(settings.schedule_time, row.expected);
    EXPECT_EQ(settings.schedule_enabled, row.enabled_after);
  }
}

// The defaults describe a live tunnel on Harrowlyne with 1000 received and 2000 sent bytes at
// 10.8.0.2. Counters are looked up by the alias passed, an unknown alias reads zero, and each
// directory asked about is recorded.
class FakeProbes final : public EngineProbes {
 public:
  EngineTunnel tunnel = EngineTunnel::Up;
  std::optional<std::string> interface = "Harrowlyne";
  std::map<std::string, InterfaceCounters> counters = {{"Harrowlyne", {1000, 2000}}};
  std::optional<std::string> address = "10.8.0.2";
  mutable std::vector<std::filesystem::path> asked_dirs;

  EngineTunnel openvpn_tunnel(const std::filesystem::path& dir) const override {
    asked_dirs.push_back(dir);
    return tunnel;
  }
  std::optional<std::string> find_tunnel_interface() const override { return interface; }
  InterfaceCounters interface_traffic_counters(std::string_view alias) const override {
    auto it = counters.find(std::string(alias));
    return it == counters.end() ? InterfaceCounters{} : it->second;
  }
  std::optional<std::string> read_tunnel_address(const std::filesystem::path&) const override {
    return address;
  }
};

// The stored device name tun-old differs from the probes' Harrowlyne, so a test can tell which
// name the status carries.
StoredConnection stored(std::optional<std::string> protocol, std::optional<std::int64_t> since) {
  StoredConnection c;
  c.interface = "tun-old";
  c.profile_id = "p1";
  c.since = since;
  c.protocol = std::move(protocol);
  return c;
}

// Monotonic time of the take-over; any instant serves.
const MonotonicInstant kNow = MonotonicInstant{} + std::chrono::hours(1000);

// Every call passes /d/vpn as the vpn directory and kNow as the monotonic instant; the wall time
// defaults to 99.
std::optional<AdoptedTunnel> adopt(const StoredConnection& connection, const FakeProbes& probes,
                                   std::int64_t now_unix = 99) {
  return adopt_running_tunnel(connection, "/d/vpn", probes, now_unix, kNow);
}

TEST(AdoptRunningTunnel, AdoptsARunningOpenVpnTunnel) {
  FakeProbes probes;
  auto adopted = adopt(stored("openvpn", 1'600'000'000), probes);
  ASSERT_TRUE(adopted);
  ConnectionStatus expected;
  expected.state = ConnectionState::Connected;
  expected.profile_id = "p1";
  expected.interface = "Harrowlyne";  // found now, not the stored "tun-old"
  expected.since = 1'600'000'000;
  // A file from before the tunnel-up figures were kept: counted from the device's figures now.
  expected.rx_bytes = 0;
  expected.tx_bytes = 0;
  expected.protocol = "openvpn";
  expected.local_ip = "10.8.0.2";
  EXPECT_EQ(adopted->status, expected);
  // The start counters are the device's figures at take-over, 1000 and 2000, which is why the
  // reported traffic is 0.
  EXPECT_EQ(adopted->start.rx_bytes, 1000u);
  EXPECT_EQ(adopted->start.tx_bytes, 2000u);
  EXPECT_TRUE(adopted->start.describes(adopted->status));
  EXPECT_EQ(adopted->baseline, std::nullopt);
  EXPECT_EQ(probes.asked_dirs, std::vector<std::filesystem::path>{"/d/vpn"});
}

// The whole tunnel counts: the traffic before the take-over, from the stored tunnel-up figures,
// and the address seen before it came up, for the protected flag.
TEST(AdoptRunningTunnel, CountsFromTheStoredTunnelUpFigures) {
  FakeProbes probes;
  // The device now reads 10'681 and 7'217. Minus the stored start figures of 500 and 40, that
  // leaves 10'181 and 7'177 as the tunnel's traffic.
  probes.counters["Harrowlyne"] = {10'181 + 500, 7'177 + 40};
  StoredConnection connection = stored("openvpn", 5);
  connection.rx_bytes_at_start = 500;
  connection.tx_bytes_at_start = 40;
  connection.baseline_ip = "198.51.100.7";
  auto adopted = adopt(connection, probes);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->status.rx_bytes, 10'181u);
  EXPECT_EQ(adopted->status.tx_bytes, 7'177u);
  EXPECT_EQ(adopted->start.rx_bytes, 500u);
  ASSERT_TRUE(adopted->baseline);
  EXPECT_EQ(adopted->baseline->ip, "198.51.100.7");
}

// An adopted tunnel has only its wall start: it has been up as long as the wall clock says, and
// never a negative time when the clock now reads earlier than the stored start.
TEST(AdoptRunningTunnel, PlacesTheStartOnTheMonotonicClock) {
  struct Row {
    const char* name;
    std::int64_t since;
    std::int64_t now_unix;
    std::int64_t up;
  };
  // Up time is now_unix minus since, floored at zero: 4'600 − 1'000 = 3'600. The minimum int64
  // start yields exactly 100 × 366 days, 3'162'240'000 seconds.
  const Row rows[] = {
      {"up an hour", 1'000, 4'600, 3'600},
      {"started this second", 1'000, 1'000, 0},
      {"clock now behind the start", 1'000, 400, 0},
      {"absurd stored start", std::numeric_limits<std::int64_t>::min(), 1'000,
       100ll * 366 * 24 * 3600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProbes probes;
    auto adopted = adopt(stored("openvpn", row.since), probes, row.now_unix);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->start.seconds_up(kNow), row.up);
    // Thirty monotonic seconds later the up time has grown by thirty, so the start is kept on the
    // monotonic clock.
    EXPECT_EQ(adopted->start.seconds_up(kNow + std::chrono::seconds(30)), row.up + 30);
  }
}

// An engine that restarts its tunnel is this user's as much as one that has it up: taken over as
// connecting, with the tunnel's start and the stored device name, so the same session goes on.
TEST(AdoptRunningTunnel, Rows) {
  struct Row {
    const char* name;
    std::optional<std::string> protocol;
    EngineTunnel tunnel;
    bool has_interface;
    std::optional<ConnectionState> adopted;
  };
  constexpr auto kUp = EngineTunnel::Up;
  // Only the exact lower-case protocol openvpn is considered. Ended gives nothing, Up gives
  // Connected whether or not a device is found, and Down gives Connecting.
  const std::vector<Row> rows = {
      {"other case is not ours", "OpenVPN", kUp, true, std::nullopt},
      {"no protocol", std::nullopt, kUp, true, std::nullopt},
      {"other protocol", "wireguard", kUp, true, std::nullopt},
      {"engine gone", "openvpn", EngineTunnel::Ended, true, std::nullopt},
      {"engine up", "openvpn", kUp, true, ConnectionState::Connected},
      {"engine up, no interface", "openvpn", kUp, false, ConnectionState::Connected},
      {"engine restarting its tunnel", "openvpn", EngineTunnel::Down, false,
       ConnectionState::Connecting},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProbes probes;
    probes.tunnel = row.tunnel;
    if (!row.has_interface) probes.interface.reset();
    auto adopted = adopt(stored(row.protocol, 5), probes);
    if (!row.adopted) {
      EXPECT_FALSE(adopted.has_value());
      continue;
    }
    ASSERT_TRUE(adopted);
    const ConnectionStatus& status = adopted->status;
    EXPECT_EQ(status.state, *row.adopted);
    EXPECT_EQ(status.since, 5);
    EXPECT_EQ(status.protocol, "openvpn");
    EXPECT_FALSE(status.is_protected);
    // While the tunnel restarts no device is found, so the stored name tun-old is kept.
    if (row.tunnel == EngineTunnel::Down) {
      EXPECT_EQ(status.interface, "tun-old");
    }
    // With the engine up but no device found, traffic reads zero and no device name or address is
    // reported.
    if (row.tunnel == kUp && !row.has_interface) {
      EXPECT_EQ(status.interface, std::nullopt);
      EXPECT_EQ(status.rx_bytes, 0u);
      EXPECT_EQ(status.tx_bytes, 0u);
      EXPECT_EQ(status.local_ip, std::nullopt);
    }
  }
}

TEST(AdoptRunningTunnel, MissingStartTimeIsStartUpTime) {
  FakeProbes probes;
  // With no stored start, since becomes the wall time passed (4242) and the tunnel counts as just
  // started.
  auto adopted = adopt(stored("openvpn", std::nullopt), probes, 4242);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->status.since, 4242);
  EXPECT_EQ(adopted->start.seconds_up(kNow), 0);
}

}  // namespace
}  // namespace hl
