// The connection commands over the real connect and disconnect flows, with the engine control on a
// scripted helper and log in virtual time (the connection flows' own test world).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/command_table.h"
#include "commands/connection_commands.h"
#include "services/connection/connect.h"
#include "services/connection_world.h"

namespace hl {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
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

  // The engine went away without a word on why: the first poll closes the session and says once
  // that the connection was lost.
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
  ASSERT_EQ(disk.notifications.size(), notifications + 1);
  EXPECT_EQ(disk.notifications.front().title, "Connection lost");
  EXPECT_EQ(disk.notifications.front().message, "The VPN connection was lost.");
  // Once only.
  run("get_connection_status");
  EXPECT_EQ(world.state().session_history.size(), 1u);
  EXPECT_EQ(world.state().notifications.size(), notifications + 1);
}

// The server stops answering and the engine restarts its tunnel by itself: the status says
// connecting (not protected, no public address) while the engine runs without its tunnel, and
// connected again, the same session, once it is back; when the engine gives up, the status says
// why, one notification tells, and the session is recorded up to the loss.
TEST_F(ConnectionCommands, TheStatusFollowsTheEnginesOwnRestarts) {
  ASSERT_EQ(run("connect_vpn", {{"profileId", "de-fra"}})["state"], "connected");
  const std::int64_t since = world.sys.clock.now_unix();
  world.ctx->status.lock()->is_protected = true;
  world.ctx->status.lock()->public_ip = "10.77.0.9";
  std::string log(test::kSuccessLog);
  const auto append = [&](std::string_view lines) {
    log += lines;
    world.sys.write_log(log);
  };
  const std::size_t notifications = world.state().notifications.size();

  world.sys.clock.advance(30s);
  world.set_counters(3000, 4000);
  EXPECT_EQ(run("get_connection_status")["rx_bytes"], 2000);
  append(
      "2026-12-14 22:36:00 [server] Inactivity timeout (--ping-restart), restarting\n"
      "2026-12-14 22:36:00 SIGUSR1[soft,ping-restart] received, process restarting\n");
  json status = run("get_connection_status");
  EXPECT_EQ(status["state"], "connecting");
  EXPECT_EQ(status["since"], since);
  EXPECT_EQ(status["profile_id"], "de-fra");
  EXPECT_EQ(status["protocol"], "openvpn");
  EXPECT_EQ(status["protected"], false);
  EXPECT_TRUE(status["public_ip"].is_null());
  EXPECT_EQ(status["rx_bytes"], 2000);
  // Not a tunnel that ended: its record and files stay, and nothing is said yet.
  EXPECT_EQ(world.state_on_disk().connection.protocol, "openvpn");
  EXPECT_TRUE(std::filesystem::exists(world.sys.working / "openvpn.conf"));
  EXPECT_EQ(world.state().notifications.size(), notifications);

  world.sys.clock.advance(15s);
  world.set_counters(3500, 4200);
  append("2026-12-14 22:36:15 Initialization Sequence Completed\n");
  status = run("get_connection_status");
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["since"], since);
  EXPECT_EQ(status["rx_bytes"], 2500);  // counted from the first tunnel-up, unbroken

  append(
      "2026-12-14 22:37:00 SIGUSR1[soft,ping-restart] received, process restarting\n"
      "2026-12-14 22:38:00 TLS Error: TLS key negotiation failed to occur within 60 seconds "
      "(check your network connectivity)\n"
      "2026-12-14 22:38:00 Exiting due to fatal error\n");
  world.sys.set_alive(test::kEnginePid, false);
  world.sys.clock.advance(75s);
  status = run("get_connection_status");
  const std::string lost = "The VPN connection was lost. The VPN server did not answer.";
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["error"], lost);
  EXPECT_EQ(status["profile_id"], "de-fra");
  EXPECT_TRUE(status["since"].is_null());
  const AppState disk = world.state_on_disk();
  EXPECT_EQ(disk.connection, StoredConnection{});
  ASSERT_EQ(disk.session_history.size(), 1u);
  EXPECT_EQ(disk.session_history[0].started_at, since);
  EXPECT_EQ(disk.session_history[0].ended_at, since + 120);
  EXPECT_EQ(disk.session_history[0].rx_bytes, 2500u);
  ASSERT_EQ(disk.notifications.size(), notifications + 1);
  EXPECT_EQ(disk.notifications.front().kind, "error");
  EXPECT_EQ(disk.notifications.front().title, "Connection lost");
  EXPECT_EQ(disk.notifications.front().message, lost);
  EXPECT_FALSE(std::filesystem::exists(world.sys.working / "openvpn.conf"));
  EXPECT_TRUE(world.sys.kill_calls().empty());
}

// Whatever the status says, the user's disconnect, cancel and sign-out reach the engine that
// restarts its tunnel: it is stopped, and nothing of it is left.
TEST_F(ConnectionCommands, TheUserStopsAnEngineThatRestartsItsTunnel) {
  for (const char* command : {"disconnect_vpn", "cancel_connect", "logout"}) {
    SCOPED_TRACE(command);
    test::ConnectionWorld w;
    CommandEnv env{w.ctx, w.runtime};
    const auto run_in = [&](std::string_view name) {
      CommandReply reply =
          w.drive([&] { return run_command(*find_command(name), env, json::object()); });
      return reply;
    };
    ASSERT_TRUE(w.drive([&] { return start_connection(w.ctx, "de-fra"); }).ok());
    w.sys.write_log(std::string(test::kSuccessLog) +
                    "2026-12-14 22:36:00 SIGUSR1[soft,ping-restart] received, process "
                    "restarting\n");
    run_in("get_connection_status");
    ASSERT_EQ(w.status().state, ConnectionState::Connecting);
    run_in(command);
    EXPECT_THAT(w.sys.kill_calls(), ElementsAre(test::KillCall{test::kEnginePid, false}));
    EXPECT_EQ(w.status(), ConnectionStatus{});
    EXPECT_EQ(w.state_on_disk().connection, StoredConnection{});
    EXPECT_FALSE(std::filesystem::exists(w.sys.working / "openvpn.conf"));
    for (const auto& n : w.state().notifications)
      EXPECT_NE(n.title, "Connection lost");
  }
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
