// `hlctl` driven through a script beside the namespace VPN fixture, as root: the catalogue, the
// location list and its latencies, favourites, a settings round trip with the autostart entry, a
// connect through the real helper and engine until the tunnel is protected, traffic, the engine
// killed from outside and noticed by the next status poll, a second connect, a disconnect, the
// usage and history of both sessions, and sign-out.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "hlctl_driver.h"
#include "support/fixture_service.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls the status through hlctl, as the interface does every second, until `done` holds.
json poll_status(test::Hlctl& hlctl, const std::function<bool(const json&)>& done,
                 std::chrono::seconds limit) {
  json status;
  for (auto waited = 0ms; waited < limit; waited += 500ms) {
    status = hlctl.send("get_connection_status");
    if (status.contains("ok") && done(status["ok"])) return status["ok"];
    std::this_thread::sleep_for(500ms);
  }
  ADD_FAILURE() << "the status never reached the expected state: " << status.dump();
  return status["ok"];
}

TEST(HlctlOnTheFixture, ConnectionSideEndToEnd) {
  HL_REQUIRE_VPN_FIXTURE(fixture);
  std::string error;
  auto service = test::FixtureService::start(fixture, &error);
  ASSERT_TRUE(service) << error;
  test::TempDir dir;
  test::ScopedEnv home("HOME", (dir.path() / "home").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::filesystem::path autostart = dir.path() / "home/.config/autostart/harrowlyne.desktop";

  test::Hlctl hlctl(
      {"--data-dir", (dir.path() / "data").string(), "--base-url", service->base_url()});
  json reply = hlctl.send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
  ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();

  // Catalogue, location list, latencies (the demo hosts resolve nowhere here), favourites.
  reply = hlctl.send("refresh_catalog");
  EXPECT_EQ(reply, (json{{"ok", 4}}));
  reply = hlctl.send("list_profiles");
  ASSERT_EQ(reply["ok"].size(), 4u);
  EXPECT_EQ(reply["ok"][0]["id"], "srv11");
  reply = hlctl.send("list_servers");
  ASSERT_EQ(reply["ok"].size(), 4u);
  EXPECT_EQ(reply["ok"][0]["imported"], true);
  reply = hlctl.send("measure_server_latencies", {{"serverIds", {"nl-ams", "nowhere", "de-fra"}}});
  ASSERT_EQ(reply["ok"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["ok"][0]["server_id"], "nl-ams");
  EXPECT_TRUE(reply["ok"][0]["latency_ms"].is_null());
  EXPECT_EQ(reply["ok"][1]["server_id"], "de-fra");
  reply = hlctl.send("toggle_favorite", {{"serverId", 11}});
  EXPECT_EQ(reply["ok"]["favorite_servers"], json({11}));
  reply = hlctl.send("list_servers");
  EXPECT_EQ(reply["ok"][0]["favorite"], true);

  // Settings round trip: the autostart entry follows the flag.
  json settings = hlctl.send("get_settings")["ok"];
  settings["connect_on_boot"] = true;
  settings["ip_check_enabled"] = true;
  reply = hlctl.send("save_settings", {{"settings", settings}});
  EXPECT_EQ(reply["ok"], settings);
  EXPECT_TRUE(std::filesystem::exists(autostart));
  EXPECT_EQ(hlctl.send("autostart_status"), (json{{"ok", true}}));
  settings["connect_on_boot"] = false;
  reply = hlctl.send("save_settings", {{"settings", settings}});
  EXPECT_EQ(reply["ok"]["connect_on_boot"], false);
  EXPECT_FALSE(std::filesystem::exists(autostart));
  EXPECT_EQ(hlctl.send("autostart_status"), (json{{"ok", false}}));

  reply = hlctl.send("ensure_dependencies");
  EXPECT_EQ(reply["ok"]["checks"][0]["ok"], true) << reply.dump();
  EXPECT_EQ(hlctl.send("request_elevation"), (json{{"ok", true}}));

  // Before the tunnel the service sees the link address, looked up beside the polls.
  json status = poll_status(
      hlctl, [](const json& s) { return !s["public_ip"].is_null(); }, 10s);
  EXPECT_EQ(status["state"], "disconnected");
  EXPECT_EQ(status["public_ip"], fixture.client_address);

  // Connect, then poll until the monitor has seen the address through the tunnel.
  reply = hlctl.send("connect_vpn", {{"profileId", "srv11"}});
  ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
  EXPECT_EQ(reply["ok"]["interface"], "Harrowlyne");
  status = poll_status(
      hlctl, [](const json& s) { return s["protected"] == true; }, 30s);
  EXPECT_EQ(status["state"], "connected");
  EXPECT_NE(status["public_ip"], fixture.client_address);
  EXPECT_EQ(status["local_ip"].get<std::string>().rfind("10.8.0.", 0), 0u);
  test::send_tunnel_traffic();
  status = poll_status(
      hlctl, [](const json& s) { return s["rx_bytes"] > 0 && s["tx_bytes"] > 0; }, 10s);
  const std::int64_t first_since = status["since"];

  // The engine killed from outside: the next poll notices and records the session.
  const std::string pid_text = test::read_file(std::filesystem::path("/run/harrowlyne") /
                                               std::to_string(::getuid()) / "openvpn.pid");
  const pid_t engine = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_GT(engine, 1);
  ASSERT_EQ(::kill(engine, SIGTERM), 0);
  status = poll_status(
      hlctl, [](const json& s) { return s["state"] == "disconnected"; }, 20s);
  EXPECT_TRUE(status["profile_id"].is_null());
  reply = hlctl.send("session_history");
  ASSERT_EQ(reply["ok"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["ok"][0]["id"], "srv11-" + std::to_string(first_since));
  EXPECT_GT(reply["ok"][0]["rx_bytes"], 0);

  // Again, and a disconnect.
  reply = hlctl.send("connect_vpn", json::object());  // the last connected profile
  ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
  EXPECT_EQ(reply["ok"]["profile_id"], "srv11");
  std::this_thread::sleep_for(1100ms);  // a session of at least a second
  test::send_tunnel_traffic();
  poll_status(
      hlctl, [](const json& s) { return s["tx_bytes"] > 0; }, 10s);
  reply = hlctl.send("disconnect_vpn");
  EXPECT_EQ(reply["ok"]["state"], "disconnected");
  EXPECT_EQ(hlctl.send("notifications")["ok"][0]["title"], "Disconnected");

  reply = hlctl.send("usage_summary");
  EXPECT_GT(reply["ok"]["today_bytes"], 0);
  EXPECT_EQ(reply["ok"]["today_bytes"], reply["ok"]["week_bytes"]);
  EXPECT_EQ(reply["ok"]["connection_count"], 2);
  reply = hlctl.send("session_history");
  ASSERT_EQ(reply["ok"].size(), 2u);
  EXPECT_GT(reply["ok"][0]["started_at"], reply["ok"][1]["started_at"]);
  reply = hlctl.send("recent_connections");
  ASSERT_EQ(reply["ok"].size(), 1u);
  EXPECT_EQ(reply["ok"][0]["profile_id"], "srv11");

  reply = hlctl.send("logout");
  EXPECT_EQ(reply["ok"]["signed_in"], false);
  EXPECT_EQ(hlctl.send("notifications"), (json{{"ok", json::array()}}));
  EXPECT_EQ(hlctl.finish(), 0) << hlctl.stderr_text();
  EXPECT_EQ(hlctl.stderr_text().find("demo-password"), std::string::npos);
}

// The engine's working files, in the user's folder or the helper's run folder.
std::vector<std::string> engine_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const char* name :
       {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    if (std::filesystem::exists(folder / name)) found.emplace_back(name);
  }
  return found;
}

// What the tunnel device has received in all, as the system counts it.
std::uint64_t device_rx_bytes() {
  return std::stoull(test::read_file("/sys/class/net/Harrowlyne/statistics/rx_bytes"));
}

// A session counts from its own tunnel-up, also on a device that carried earlier tunnels; a
// restart while connected takes the tunnel over whole (its traffic before the restart, and the
// protected flag from the address seen before it came up); and once its engine is killed, nothing
// of it stays behind: the helper's guard clears the run folder by itself, the next poll the
// user's folder.
TEST(HlctlOnTheFixture, ARestartWhileConnectedKeepsTheWholeTunnelAndItsEndLeavesNothing) {
  HL_REQUIRE_VPN_FIXTURE(fixture);
  std::string error;
  auto service = test::FixtureService::start(fixture, &error);
  ASSERT_TRUE(service) << error;
  test::TempDir dir;
  test::ScopedEnv home("HOME", (dir.path() / "home").string());
  const std::filesystem::path data = dir.path() / "data";
  const std::filesystem::path run_folder =
      std::filesystem::path("/run/harrowlyne") / std::to_string(::getuid());
  const std::vector<std::string> args{"--data-dir", data.string(), "--base-url",
                                      service->base_url()};

  std::int64_t since = 0;
  std::uint64_t rx_before_restart = 0;
  {
    test::Hlctl hlctl(args);
    json reply =
        hlctl.send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
    ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();
    ASSERT_EQ(hlctl.send("refresh_catalog"), (json{{"ok", 4}}));
    json settings = hlctl.send("get_settings")["ok"];
    settings["ip_check_enabled"] = true;
    ASSERT_EQ(hlctl.send("save_settings", {{"settings", settings}})["ok"], settings);
    ASSERT_EQ(hlctl.send("request_elevation"), (json{{"ok", true}}));

    // A first tunnel leaves its traffic on the device.
    reply = hlctl.send("connect_vpn", {{"profileId", "srv11"}});
    ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
    const std::int64_t first_since = reply["ok"]["since"];
    test::send_tunnel_traffic();
    poll_status(
        hlctl, [](const json& s) { return s["rx_bytes"] > 0; }, 10s);
    ASSERT_EQ(hlctl.send("disconnect_vpn")["ok"]["state"], "disconnected");
    const std::uint64_t earlier_rx = device_rx_bytes();
    ASSERT_GT(earlier_rx, 0u);

    // A session is named by its profile and its starting second: the next one starts in a later
    // second, or it would stand in the history in place of the first.
    while (std::time(nullptr) <= first_since)
      std::this_thread::sleep_for(50ms);
    // The next one starts at 0 all the same, and counts only what the device adds from then on.
    reply = hlctl.send("connect_vpn", {{"profileId", "srv11"}});
    ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
    EXPECT_EQ(reply["ok"]["rx_bytes"], 0);
    EXPECT_EQ(reply["ok"]["tx_bytes"], 0);
    const std::uint64_t polled_rx = hlctl.send("get_connection_status")["ok"]["rx_bytes"];
    EXPECT_LE(polled_rx, device_rx_bytes() - earlier_rx);
    since = reply["ok"]["since"];
    test::send_tunnel_traffic();
    const json status = poll_status(
        hlctl, [](const json& s) { return s["rx_bytes"] > 0 && s["tx_bytes"] > 0; }, 10s);
    rx_before_restart = status["rx_bytes"];
    EXPECT_EQ(hlctl.finish(), 0) << hlctl.stderr_text();  // the engine runs on without its client
  }

  test::Hlctl hlctl(args);
  json status = hlctl.send("get_connection_status")["ok"];
  ASSERT_EQ(status["state"], "connected") << status.dump();
  EXPECT_EQ(status["since"], since);
  EXPECT_GE(status["rx_bytes"], rx_before_restart);
  status = poll_status(
      hlctl, [](const json& s) { return s["protected"] == true; }, 30s);
  EXPECT_NE(status["public_ip"], fixture.client_address);
  const std::uint64_t rx_last = status["rx_bytes"];

  const std::string pid_text = test::read_file(run_folder / "openvpn.pid");
  const pid_t engine = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_GT(engine, 1);
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  // No poll yet: the guard alone clears the run folder.
  for (auto waited = 0ms; waited < 10s && !engine_files_in(run_folder).empty(); waited += 100ms)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine_files_in(run_folder), std::vector<std::string>{});
  EXPECT_FALSE(engine_files_in(data / "vpn").empty());

  status = poll_status(
      hlctl, [](const json& s) { return s["state"] == "disconnected"; }, 20s);
  EXPECT_EQ(engine_files_in(data / "vpn"), std::vector<std::string>{});
  const json history = hlctl.send("session_history")["ok"];
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(history[0]["id"], "srv11-" + std::to_string(since));
  EXPECT_GE(history[0]["rx_bytes"], rx_last);
  EXPECT_EQ(hlctl.finish(), 0) << hlctl.stderr_text();
}

}  // namespace
}  // namespace hl
