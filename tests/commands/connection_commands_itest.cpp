// The connection commands over the real connect and disconnect flows, with the engine control on a
// scripted helper and log in virtual time (the connection flows' own test world).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/command_table.h"
#include "commands/connection_commands.h"
#include "services/connection_world.h"

namespace hl {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ConnectionCommands : public ::testing::Test {
 protected:
  json run(std::string_view name, json args = json::object()) {
    CommandEnv env{world.ctx, world.runtime};
    CommandReply reply = world.drive([&] { return run_command(*find_command(name), env, args); });
    json answer = json::parse(reply.json);
    if (reply.kind != CommandReply::Kind::Resolved) return json{{"error", answer}};
    return answer;
  }
  std::size_t ip_lookups() const {
    std::size_t count = 0;
    for (auto& request : world.service->requests())
      count += request.path == "/ip" ? 1 : 0;
    return count;
  }
  // The poll answers from memory and has the address looked up beside it: the poll after that
  // lookup has ended.
  json poll_after_lookup() {
    run("get_connection_status");
    for (int i = 0; i < 10'000 && world.ctx->public_ip_poll_lookup; ++i)
      std::this_thread::sleep_for(1ms);
    return run("get_connection_status");
  }
  void change_state(const std::function<void(AppState&)>& change) {
    auto state = world.ctx->state.lock();
    change(*state);
  }

  test::ConnectionWorld world;
};

TEST_F(ConnectionCommands, ConnectChoosesTheProfileAndAnswersTheLiveStatus) {
  struct Row {
    const char* name;
    json args;
    std::optional<std::string> last_connected;
    std::string connected;  // empty: refused
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no id: the last connected", {{"profileId", nullptr}}, "nl-ams", "nl-ams", ""},
      {"absent id: the last connected", json::object(), "nl-ams", "nl-ams", ""},
      {"a last connection no longer stored: the first", json::object(), "gone", "de-fra", ""},
      {"that id", {{"profileId", "nl-ams"}}, std::nullopt, "nl-ams", ""},
      {"an id not stored",
       {{"profileId", "NL-AMS"}},
       std::nullopt,
       "",
       R"({"challenge_token":null,"code":"profile_not_found","expires_in":null,"message":"Profile 'NL-AMS' was not found."})"},
      {"an empty id",
       {{"profileId", ""}},
       std::nullopt,
       "",
       R"({"challenge_token":null,"code":"profile_not_found","expires_in":null,"message":"Profile '' was not found."})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    change_state([&](AppState& state) { state.last_connected = row.last_connected; });
    json status = run("connect_vpn", row.args);
    if (row.connected.empty()) {
      EXPECT_EQ(status["error"].dump(), json::parse(row.error).dump());
      continue;
    }
    EXPECT_EQ(status["state"], "connected");
    EXPECT_EQ(status["profile_id"], row.connected);
    EXPECT_EQ(status["interface"], "Harrowlyne");
    EXPECT_EQ(status["since"], world.sys.clock.now_unix());
    EXPECT_EQ(status["protocol"], "openvpn");
    EXPECT_EQ(run("disconnect_vpn")["state"], "disconnected");
  }

  change_state([](AppState& state) { state.profiles.clear(); });
  EXPECT_EQ(run("connect_vpn")["error"]["code"], "no_profile");
}

TEST_F(ConnectionCommands, AutomaticConnectOnlyWhenAskedForWithProfilesAndNoTunnel) {
  EXPECT_TRUE(run("auto_connect_if_due").is_null());  // auto_connect off
  EXPECT_EQ(world.sys.engine_starts(), 0u);

  change_state([](AppState& state) {
    state.settings.auto_connect = true;
    state.settings.schedule_profile_id = "nl-ams";  // not consulted
  });
  json status = run("auto_connect_if_due");
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["profile_id"], "de-fra");

  // A tunnel is up: nothing happens to it.
  EXPECT_TRUE(run("auto_connect_if_due").is_null());
  EXPECT_EQ(world.sys.engine_starts(), 1u);
  EXPECT_EQ(world.status().profile_id, std::optional<std::string>("de-fra"));

  run("disconnect_vpn");
  change_state([](AppState& state) { state.profiles.clear(); });
  EXPECT_TRUE(run("auto_connect_if_due").is_null());

  // Connecting has no start time yet: the connect itself refuses.
  change_state([](AppState& state) { state.profiles = test::demo_profiles(); });
  world.ctx->status.lock()->state = ConnectionState::Connecting;
  EXPECT_EQ(run("auto_connect_if_due")["error"]["code"], "already_running");
}

TEST_F(ConnectionCommands, TheStatusPollFollowsTheTunnel) {
  ASSERT_EQ(run("connect_vpn", {{"profileId", "de-fra"}})["state"], "connected");
  const std::int64_t since = world.sys.clock.now_unix();
  const std::size_t lookups = ip_lookups();

  // Up: the counters are the interface's since the tunnel came up (it had 1000 and 2000 then), and
  // no lookup is made (the monitor keeps the address).
  world.sys.clock.advance(60s);
  world.set_counters(5000, 7000);
  json status = run("get_connection_status");
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["rx_bytes"], 4000);
  EXPECT_EQ(status["tx_bytes"], 5000);
  EXPECT_EQ(status["local_ip"], "10.8.0.6");
  EXPECT_EQ(ip_lookups(), lookups);

  // The engine went away: the first poll closes the session without a notification.
  const std::size_t notifications = world.state().notifications.size();
  world.sys.set_alive(test::kEnginePid, false);
  status = run("get_connection_status");
  EXPECT_EQ(status["state"], "disconnected");
  EXPECT_TRUE(status["profile_id"].is_null());
  EXPECT_EQ(status["rx_bytes"], 0);
  const AppState disk = world.state_on_disk();
  EXPECT_EQ(disk.connection, StoredConnection{});
  ASSERT_EQ(disk.session_history.size(), 1u);
  EXPECT_EQ(disk.session_history[0].id, "de-fra-" + std::to_string(since));
  EXPECT_EQ(disk.session_history[0].rx_bytes, 4000u);  // the counters since the tunnel came up
  EXPECT_EQ(disk.session_history[0].tx_bytes, 5000u);
  EXPECT_EQ(disk.session_history[0].server, "Frankfurt");
  EXPECT_EQ(world.state().notifications.size(), notifications);
  // Once only.
  run("get_connection_status");
  EXPECT_EQ(world.state().session_history.size(), 1u);
}

TEST_F(ConnectionCommands, WithoutATunnelThePollKeepsThePublicAddress) {
  // Connecting: nothing probed, nothing looked up.
  world.ctx->status.lock()->state = ConnectionState::Connecting;
  EXPECT_EQ(run("get_connection_status")["state"], "connecting");
  EXPECT_EQ(ip_lookups(), 0u);

  // Failed: the error stays and the address is filled in.
  {
    auto status = world.ctx->status.lock();
    status->state = ConnectionState::Error;
    status->error = "Tunnel command failed: no.";
  }
  json status = run("get_connection_status");
  EXPECT_EQ(status["error"], "Tunnel command failed: no.");
  EXPECT_TRUE(status["public_ip"].is_null());  // looked up beside the poll
  status = poll_after_lookup();
  EXPECT_EQ(status["error"], "Tunnel command failed: no.");
  EXPECT_EQ(status["public_ip"], "127.0.0.1");
  EXPECT_EQ(status["public_location"], "Loopback, Testland");
  EXPECT_EQ(status["protected"], false);
  EXPECT_EQ(ip_lookups(), 1u);

  // The same address again: the location is not rewritten, and the cache answers for 10 s.
  world.service->set_public_ip(std::nullopt, "Elsewhere", std::nullopt);
  world.sys.clock.advance(10s);
  EXPECT_EQ(poll_after_lookup()["public_location"], "Loopback, Testland");
  const std::size_t lookups = ip_lookups();
  EXPECT_EQ(lookups, 2u);
  run("get_connection_status");
  EXPECT_EQ(ip_lookups(), lookups);

  // A new address with no location leaves none.
  world.service->set_public_ip("203.0.113.9", "", std::nullopt);
  world.sys.clock.advance(10s);
  status = poll_after_lookup();
  EXPECT_EQ(status["public_ip"], "203.0.113.9");
  EXPECT_TRUE(status["public_location"].is_null());
}

TEST_F(ConnectionCommands, CancelAndDisconnectAnswerTheStatus) {
  json status = run("cancel_connect");
  EXPECT_EQ(status["state"], "disconnected");
  EXPECT_TRUE(connect_cancel_requested());
  EXPECT_TRUE(world.state().notifications.empty());

  status = run("disconnect_vpn");
  EXPECT_EQ(status["state"], "disconnected");
  ASSERT_EQ(world.state().notifications.size(), 1u);
  EXPECT_EQ(world.state().notifications.front().title, "Disconnected");

  // A connect clears a cancel asked for before it.
  EXPECT_EQ(run("connect_vpn")["state"], "connected");
}

TEST_F(ConnectionCommands, SignOutTakesTheTunnelDownWithoutLeavingANotification) {
  ASSERT_EQ(run("connect_vpn")["state"], "connected");
  world.sys.clock.advance(30s);
  world.set_counters(3000, 4000);
  run("get_connection_status");  // the interface's poll brings the counters in
  json view = run("logout");
  EXPECT_EQ(view["signed_in"], false);
  EXPECT_EQ(world.status(), ConnectionStatus{});
  EXPECT_EQ(world.sys.kill_calls().size(), 1u);
  EXPECT_TRUE(world.state_on_disk().notifications.empty());
  EXPECT_EQ(world.state_on_disk().session_history.size(), 1u);
  EXPECT_EQ(world.state_on_disk().connection, StoredConnection{});
}

TEST(FirstCommandOfARun, ConnectsWithTheSessionOfAnEarlierRun) {
  test::ConnectionWorld world(test::ConnectionWorld::Token::InTheSessionFile);
  CommandEnv env{world.ctx, world.runtime};
  CommandReply reply =
      world.drive([&] { return run_command(*find_command("connect_vpn"), env, json::object()); });
  ASSERT_EQ(reply.kind, CommandReply::Kind::Resolved) << reply.json;
  EXPECT_EQ(json::parse(reply.json)["state"], "connected");
  EXPECT_EQ(world.state().notifications.size(), 1u);  // "Connected" only
}

TEST(StoredProfileLookup, IsExactAndNeedsAnId) {
  std::vector<StoredProfile> profiles = test::demo_profiles();
  profiles.front().id = "";
  EXPECT_FALSE(commands::find_stored_profile(profiles, std::nullopt));
  EXPECT_EQ(commands::find_stored_profile(profiles, std::string(""))->city, "Frankfurt");
  EXPECT_FALSE(commands::find_stored_profile(profiles, std::string("NL-AMS")));
  EXPECT_EQ(commands::find_stored_profile(profiles, std::string("nl-ams"))->city, "Amsterdam");
  EXPECT_FALSE(commands::find_stored_profile({}, std::string("nl-ams")));
}

}  // namespace
}  // namespace hl
