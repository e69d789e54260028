// `hlctl` driven through a script beside the namespace VPN fixture, as root: the catalogue, the
// location list and its latencies, favourites, a settings round trip with the autostart entry, a
// connect through the real helper and engine until the tunnel is protected, traffic, the engine
// killed from outside and noticed by the next status poll, a second connect, a disconnect, the
// usage and history of both sessions, and sign-out.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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
  EXPECT_EQ(hlctl.finish(), 0);
  EXPECT_EQ(hlctl.stderr_text().find("demo-password"), std::string::npos);
}

}  // namespace
}  // namespace hl
