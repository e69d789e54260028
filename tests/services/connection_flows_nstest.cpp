// The connection flows end to end beside the namespace VPN fixture: the fake service over HTTPS
// through the fixture, the real helper and Debian's engine. The public address differs before and
// after the tunnel, the monitor marks the tunnel protected, traffic grows the counters, the session
// is recorded from the counters at tunnel-up, and a second profile replaces the first cleanly.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/network_interfaces.h"
#include "platform/process_control.h"
#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/connection/monitor.h"
#include "services/openvpn/engine_log.h"
#include "support/hang_guard.h"
#include "tunnel_world.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

// What the interface's status poll does while a tunnel is up: the counters since tunnel-up.
TrafficCounters poll_counters(const AppContext& ctx) {
  follow_recorded_tunnel(ctx);
  const ConnectionStatus status = ctx->status.snapshot();
  return {status.rx_bytes, status.tx_bytes};
}

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Engines of this network namespace whose command line names `folder` (other runs on the machine
// have run folders of the same name in their own mount namespaces).
int engines_using(const fs::path& folder) {
  std::error_code ec;
  const fs::path own_network = fs::read_symlink("/proc/self/ns/net", ec);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (fs::read_symlink(entry.path() / "ns" / "net", ec) != own_network) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string cmdline = text.str();
    if (cmdline.rfind("/usr/sbin/openvpn", 0) == 0 &&
        cmdline.find(folder.string()) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class FlowsOnFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HL_REQUIRE_VPN_FIXTURE(f);
    fixture = f;
    std::string error;
    world = test::TunnelWorld::start(f, HL_HELPER_APP, &error);
    ASSERT_TRUE(world) << error;
  }
  void TearDown() override { world.reset(); }

  fs::path engine_folder() const { return openvpn_engine_folder(world->ctx->vpn_dir); }
  std::optional<std::uint32_t> engine_pid() const {
    return read_openvpn_pid(engine_folder() / "openvpn.pid");
  }

  std::optional<test::VpnFixture> fixture;
  std::unique_ptr<test::TunnelWorld> world;
};

TEST_F(FlowsOnFixture, ConnectsIsProtectedCountsTrafficAndRecordsTheSession) {
  const AppContext& ctx = world->ctx;
  std::jthread monitor([ctx](std::stop_token stop) { connection_monitor_task(ctx, stop); });

  auto up = start_connection(ctx, "de-fra");
  ASSERT_TRUE(up.ok()) << debug_app_error(up.error());
  EXPECT_EQ(*up, "Harrowlyne");
  const ConnectionStatus connected = ctx->status.snapshot();
  EXPECT_EQ(connected.state, ConnectionState::Connected);
  EXPECT_THAT(connected.local_ip.value_or(""), StartsWith("10.8.0."));

  // Before the tunnel the service saw the link address; through it, the tunnel's.
  ASSERT_TRUE(
      eventually([&] { return ctx->public_ip_baseline.snapshot().has_value(); }, test::kHangGuard));
  EXPECT_EQ(ctx->public_ip_baseline.snapshot()->ip, fixture->client_address);
  ASSERT_TRUE(eventually([&] { return ctx->status.snapshot().is_protected; }, test::kHangGuard))
      << "the monitor's first lookup comes 5 s after it sees the tunnel";
  EXPECT_EQ(ctx->status.snapshot().public_ip, connected.local_ip);

  const auto start = ctx->tunnel_start_counters.snapshot();
  ASSERT_TRUE(start);
  test::send_tunnel_traffic();
  const TrafficCounters last = poll_counters(ctx);
  EXPECT_GT(last.rx_bytes, 0u);
  EXPECT_GT(last.tx_bytes, 0u);
  // Counted from the device's figures at tunnel-up.
  const TrafficCounters device = interface_traffic_counters("Harrowlyne");
  EXPECT_LE(start->rx_bytes + last.rx_bytes, device.rx_bytes);

  std::this_thread::sleep_for(1100ms);  // a session starts before it ends, in whole seconds
  const auto pid = engine_pid();
  disconnect_tunnel(ctx, true);
  EXPECT_EQ(ctx->status.snapshot(), ConnectionStatus{});
  ASSERT_TRUE(pid);
  EXPECT_FALSE(is_process_alive(*pid));

  const AppState state = ctx->state.snapshot();
  ASSERT_EQ(state.session_history.size(), 1u);
  EXPECT_EQ(state.session_history[0].rx_bytes, last.rx_bytes);
  EXPECT_EQ(state.session_history[0].tx_bytes, last.tx_bytes);
  EXPECT_EQ(state.connection, StoredConnection{});
  EXPECT_EQ(state.notifications.front().title, "Disconnected");
}

TEST_F(FlowsOnFixture, AnotherProfileReplacesTheFirstCleanly) {
  const AppContext& ctx = world->ctx;
  ASSERT_TRUE(start_connection(ctx, "de-fra").ok());
  const auto first = engine_pid();
  ASSERT_TRUE(first);
  test::send_tunnel_traffic();
  (void)poll_counters(ctx);
  std::this_thread::sleep_for(1100ms);

  const auto replaced_at = fs::file_time_type::clock::now();
  auto up = start_connection(ctx, "nl-ams");
  ASSERT_TRUE(up.ok()) << debug_app_error(up.error());
  EXPECT_EQ(ctx->status.snapshot().profile_id, "nl-ams");

  // One engine, the second; one tunnel device.
  const auto second = engine_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(is_process_alive(*first));
  EXPECT_TRUE(is_process_alive(*second));
  EXPECT_EQ(engines_using(engine_folder()), 1);
  const auto names = system_interface_table()->names();
  ASSERT_TRUE(names);
  EXPECT_EQ(
      std::count_if(names->begin(), names->end(),
                    [](const std::string& n) { return n.find("Harrowlyne") != std::string::npos; }),
      1);

  // Every working file is the second engine's, and no credentials are left anywhere.
  for (const fs::path& folder : {ctx->vpn_dir, engine_folder()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_GE(entry.last_write_time(), replaced_at) << entry.path();
      EXPECT_NE(entry.path().filename(), "openvpn.auth") << entry.path();
    }
  }

  const AppState state = ctx->state.snapshot();
  ASSERT_EQ(state.session_history.size(), 1u);
  EXPECT_EQ(state.session_history[0].server, "Frankfurt");
  ASSERT_EQ(state.notifications.size(), 2u);
  EXPECT_EQ(state.notifications[0].message, "You are now connected via OpenVPN to Amsterdam, NL.");
  EXPECT_EQ(state.notifications[1].message, "You are now connected via OpenVPN to Frankfurt, DE.");
}

}  // namespace
}  // namespace hl
