// The connect and the disconnect against the fake service on loopback and the engine control over a
// scripted helper, in virtual time: profile choice, refusals that change nothing, replacement of a
// running tunnel, failures, cancels at every step, one connect at a time, and the bookkeeping.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/client/api_client.h"
#include "app/state_ops.h"
#include "connection_world.h"
#include "core/app_error.h"
#include "core/runtime/clock.h"
#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/connection/live_status.h"

namespace hl {
namespace {

using namespace std::chrono_literals;
using test::kEnginePid;
using test::KillCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Seen {
  std::string kind;
  std::string title;
  std::string message;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.kind << " / " << s.title << " / " << s.message;
  }
};

// Oldest first.
std::vector<Seen> notifications(const AppState& state) {
  std::vector<Seen> out;
  for (const auto& n : state.notifications)
    out.push_back({n.kind, n.title, n.message});
  std::reverse(out.begin(), out.end());
  return out;
}

const Seen kConnectedFrankfurt{"success", "Connected",
                               "You are now connected via OpenVPN to Frankfurt, DE."};
const Seen kConnectedAmsterdam{"success", "Connected",
                               "You are now connected via OpenVPN to Amsterdam, NL."};

class ConnectFlow : public ::testing::Test {
 protected:
  Result<std::string> connect(std::optional<std::string> id) {
    return world.drive([&] { return start_connection(world.ctx, id); });
  }
  void disconnect(bool notify) {
    world.drive([&] {
      disconnect_tunnel(world.ctx, notify);
      return 0;
    });
  }
  // The baseline reaches the context through the refresh task, which runs on its own.
  std::optional<api::PublicIp> baseline_after_refresh() {
    for (int i = 0; i < 2000 && !world.ctx->public_ip_baseline.snapshot(); ++i)
      std::this_thread::sleep_for(1ms);
    return world.ctx->public_ip_baseline.snapshot();
  }

  test::ConnectionWorld world;
};

TEST_F(ConnectFlow, ConnectsAndRecordsTheTunnel) {
  const auto old_http = world.ctx->api.lock()->http;
  auto up = connect("de-fra");
  ASSERT_TRUE(up.ok()) << debug_app_error(up.error());
  EXPECT_EQ(*up, "Harrowlyne");
  const std::int64_t now = world.sys.clock.now_unix();

  ConnectionStatus expected;
  expected.state = ConnectionState::Connected;
  expected.profile_id = "de-fra";
  expected.interface = "Harrowlyne";
  expected.since = now;
  // The device's 1000 and 2000 bytes are earlier tunnels': this session starts at 0.
  expected.rx_bytes = 0;
  expected.tx_bytes = 0;
  expected.protocol = "openvpn";
  expected.local_ip = "10.8.0.6";
  EXPECT_EQ(world.status(), expected);

  // The baseline lookup, then the subscription's three requests; never a port parameter.
  EXPECT_THAT(world.request_paths(),
              ElementsAre("GET /ip", "GET /subscriptions?per_page=50", "GET /subscriptions/7001",
                          "GET /subscriptions/7001/openvpn-config?server_id=11"));
  // All four on one kept-alive connection: the baseline too, taken before the tunnel.
  const auto requests = world.service->requests();
  for (const auto& request : requests) {
    EXPECT_EQ(request.header_count("Connection"), 0u) << request.path;
    EXPECT_EQ(request.remote_port, requests[0].remote_port) << request.path;
  }
  // The detail record's credentials reached the engine, with leak protection on (the default).
  EXPECT_EQ(world.sys.seen_auth, "dana7001\nvpn-secret-1\n");
  EXPECT_EQ(
      world.sys.requests.at(0).args,
      build_openvpn_arguments(world.sys.working, true, [](std::string_view) { return true; }));

  const AppState state = world.state();
  EXPECT_EQ(state.last_connected, "de-fra");
  // With what a later run needs to take the tunnel over: the device's figures at tunnel-up and
  // the address seen before it.
  EXPECT_EQ(state.connection,
            (StoredConnection{"Harrowlyne", "de-fra", now, "openvpn", 1000, 2000, "127.0.0.1"}));
  EXPECT_THAT(state.recent_connections,
              ElementsAre(RecentConnection{"de-fra", "Frankfurt, DE", "DE", now}));
  EXPECT_THAT(notifications(state), ElementsAre(kConnectedFrankfurt));
  EXPECT_EQ(world.state_on_disk(), state);

  // The refresh: the baseline as seen before the tunnel, and a fresh pooled client.
  const auto baseline = baseline_after_refresh();
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->ip, "127.0.0.1");
  EXPECT_NE(world.ctx->api.lock()->http, old_http);
}

TEST_F(ConnectFlow, ChoosesTheProfile) {
  struct Row {
    const char* name;
    std::vector<StoredProfile> profiles;
    std::optional<std::string> last_connected;
    std::optional<std::string> asked;
    Result<std::string> chosen;  // the profile id, or the refusal
  };
  const auto profiles = test::demo_profiles();
  const Row rows[] = {
      {"given id", profiles, "de-fra", "nl-ams", std::string("nl-ams")},
      {"ids compare with case", profiles, std::nullopt, "NL-AMS",
       AppError::profile_not_found("NL-AMS")},
      {"an empty id is an id", profiles, std::nullopt, "", AppError::profile_not_found("")},
      {"last connected", profiles, "nl-ams", std::nullopt, std::string("nl-ams")},
      {"last connected no longer stored", profiles, "gone", std::nullopt, std::string("de-fra")},
      {"nothing connected before", profiles, std::nullopt, std::nullopt, std::string("de-fra")},
      {"no profiles", {}, "de-fra", std::nullopt, AppError::no_profile()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      auto state = world.ctx->state.lock();
      state->profiles = row.profiles;
      state->last_connected = row.last_connected;
    }
    world.service->clear_requests();
    const AppState before = world.state();
    auto result = connect(row.asked);
    if (!row.chosen.ok()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), row.chosen.error());
      // A refused choice changes nothing and asks nothing.
      EXPECT_EQ(world.state(), before);
      EXPECT_EQ(world.status(), ConnectionStatus{});
      EXPECT_THAT(world.request_paths(), IsEmpty());
      continue;
    }
    ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
    EXPECT_EQ(world.status().profile_id, row.chosen.value());
    disconnect(false);
  }
}

TEST_F(ConnectFlow, AlreadyRunningChangesNothing) {
  ASSERT_TRUE(connect("de-fra").ok());
  world.service->clear_requests();
  const AppState state = world.state();
  const ConnectionStatus connected = world.status();

  // The same profile while connected, and any profile while connecting.
  EXPECT_EQ(connect("de-fra").error(), AppError::already_running());
  EXPECT_EQ(connect(std::nullopt).error(), AppError::already_running());  // last connected
  // Any profile while a first connect is under way, with no tunnel recorded yet.
  {
    auto status = world.ctx->status.lock();
    reset_status(*status);
    mark_status_connecting(*status, "de-fra");
  }
  EXPECT_EQ(connect("nl-ams").error(), AppError::already_running());
  *world.ctx->status.lock() = connected;
  // The profile choice comes first, even while connected.
  EXPECT_EQ(connect("nowhere").error(), AppError::profile_not_found("nowhere"));

  EXPECT_EQ(world.status(), connected);
  EXPECT_EQ(world.state(), state);
  EXPECT_THAT(world.request_paths(), IsEmpty());
  EXPECT_EQ(world.sys.engine_starts(), 1u);
}

TEST_F(ConnectFlow, AnotherProfileReplacesTheTunnelWithoutDisconnected) {
  world.set_counters(1000, 2000);
  ASSERT_TRUE(connect("de-fra").ok());
  const std::int64_t since = *world.status().since;
  world.sys.clock.advance(90s);
  // The status poll saw these counters last; the device counts on across tunnels (D17).
  world.set_counters(1500, 2600);
  follow_recorded_tunnel(world.ctx);
  EXPECT_EQ(world.status().rx_bytes, 500u);
  world.set_counters(1700, 2900);

  auto up = connect("nl-ams");
  ASSERT_TRUE(up.ok()) << debug_app_error(up.error());
  EXPECT_EQ(world.status().profile_id, "nl-ams");
  // The new session counts from its own tunnel-up.
  EXPECT_EQ(world.status().rx_bytes, 0u);
  world.set_counters(1750, 2900);
  follow_recorded_tunnel(world.ctx);
  EXPECT_EQ(world.status().rx_bytes, 50u);
  EXPECT_EQ(world.status().tx_bytes, 0u);
  EXPECT_THAT(world.sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));

  const AppState state = world.state();
  ASSERT_EQ(state.session_history.size(), 1u);
  const SessionRecord& session = state.session_history[0];
  EXPECT_EQ(session.id, "de-fra-" + std::to_string(since));
  EXPECT_EQ(session.rx_bytes, 500u);
  EXPECT_EQ(session.tx_bytes, 600u);
  EXPECT_EQ(session.server, "Frankfurt");
  EXPECT_EQ(session.ended_at, since + 90);
  EXPECT_THAT(notifications(state), ElementsAre(kConnectedFrankfurt, kConnectedAmsterdam));
  EXPECT_THAT(state.recent_connections.size(), 2u);
  EXPECT_EQ(state.recent_connections[0].profile_id, "nl-ams");
}

TEST_F(ConnectFlow, FailuresSetTheErrorAndPostOneVpnError) {
  struct Row {
    const char* name;
    std::function<void(test::ConnectionWorld&)> arrange;
    std::string profile;
    AppError error;
  };
  const auto suspend = [](test::ConnectionWorld& w) {
    w.service->update_account(test::ConnectionWorld::kEmail, [](test::FakeAccount& a) {
      a.subscriptions[0].vpn.suspended = true;
      a.subscriptions[0].expires_at = "2020-01-01T00:00:00Z";
    });
  };
  const Row rows[] = {
      {"the engine fails",
       [](test::ConnectionWorld& w) {
         w.start_log =
             "AUTH: Received control message: AUTH_FAILED\n"
             "SIGTERM[soft,auth-failure] received, process exiting\n";
       },
       "de-fra",
       AppError::command("OpenVPN failed: The VPN server refused the VPN user name or password.")},
      {"a location without a node", [](test::ConnectionWorld&) {}, "xx-none",
       AppError::invalid_input("This location has no OpenVPN server id.")},
      {"suspended beats expired", suspend, "de-fra",
       AppError::forbidden("This subscription is suspended. Contact support to restore access.")},
      {"the service refuses the configuration",
       [](test::ConnectionWorld& w) {
         w.service->script({"GET", "/subscriptions/7001/openvpn-config", 503, "{}"});
       },
       "de-fra", AppError::upstream_unavailable()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    row.arrange(w);
    auto result = w.drive([&] { return start_connection(w.ctx, row.profile); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), row.error) << debug_app_error(result.error());
    const std::string message = display_app_error(row.error);
    const ConnectionStatus status = w.status();
    EXPECT_EQ(status.state, ConnectionState::Error);
    EXPECT_EQ(status.error, message);
    EXPECT_EQ(status.profile_id, row.profile);
    EXPECT_EQ(status.since, std::nullopt);
    const AppState state = w.state();
    EXPECT_THAT(notifications(state), ElementsAre(Seen{"error", "VPN Error", message}));
    EXPECT_EQ(state.last_connected, std::nullopt);
    EXPECT_EQ(state.connection, StoredConnection{});
    EXPECT_THAT(state.recent_connections, IsEmpty());
  }
}

TEST_F(ConnectFlow, EstablishRefusesInOrderAndAsksOnlyWhatItNeeds) {
  struct Row {
    const char* name;
    std::function<void(test::FakeAccount&)> change;
    AppError error;
    std::vector<std::string> asked;
  };
  const std::string list = "GET /subscriptions?per_page=50";
  const std::string detail = "GET /subscriptions/7001";
  const Row rows[] = {
      {"no subscriptions",
       [](test::FakeAccount& a) { a.subscriptions.clear(); },
       AppError::invalid_input("No active subscription was found. Renew your plan to connect."),
       {list}},
      {"expired yesterday",
       [](test::FakeAccount& a) { a.subscriptions[0].expires_at = "2023-11-13T23:59:59Z"; },
       AppError::invalid_input("This subscription has expired. Renew your plan to connect."),
       {list}},
      {"no user name and no password",
       [](test::FakeAccount& a) {
         a.subscriptions[0].vpn.username = "";
         a.subscriptions[0].vpn.password.reset();
       },
       AppError::invalid_input("Your VPN account is still being provisioned. Try again shortly."),
       {list, detail}},
      {"no password",
       [](test::FakeAccount& a) { a.subscriptions[0].vpn.password = ""; },
       AppError::invalid_input("This subscription has no VPN password yet. Set one in Settings."),
       {list, detail}},
  };
  // 2023-11-14 22:13:20 UTC: the expiry above is the day before in the zone used here.
  ::setenv("TZ", "UTC", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    w.service->update_account(test::ConnectionWorld::kEmail, row.change);
    auto result = establish_tunnel(w.ctx, test::demo_profiles()[0], true, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), row.error);
    EXPECT_EQ(w.request_paths(), row.asked);
    EXPECT_EQ(w.sys.engine_starts(), 0u);
    // Establishing records no failure itself.
    EXPECT_EQ(w.status(), ConnectionStatus{});
    EXPECT_THAT(w.state().notifications, IsEmpty());
  }
}

TEST_F(ConnectFlow, CancelEndsTheConnectAtEveryStep) {
  struct Row {
    const char* name;
    // Sets the world up so that `cancel` runs while the connect is at that step.
    std::function<void(test::ConnectionWorld&, std::function<void()> cancel)> at_step;
    bool engine_started;
    std::string last_request;  // nothing is asked after the cancel
  };
  const std::string config = "GET /subscriptions/7001/openvpn-config?server_id=11";
  const auto while_requesting = [](std::string path) {
    return [path](test::ConnectionWorld& w, std::function<void()> cancel) {
      const std::string script_path = path.substr(0, path.find('?'));
      w.service->script({"GET", script_path, 0, "", "application/json", {}, 300ms});
      w.in_background([&w, path, cancel] {
        if (w.wait_for_request(path)) cancel();
      });
    };
  };
  const Row rows[] = {
      {"baseline lookup", while_requesting("/ip"), false, "GET /ip"},
      {"subscription list", while_requesting("/subscriptions?per_page=50"), false,
       "GET /subscriptions?per_page=50"},
      {"subscription detail", while_requesting("/subscriptions/7001"), false,
       "GET /subscriptions/7001"},
      {"configuration", while_requesting("/subscriptions/7001/openvpn-config?server_id=11"), false,
       config},
      {"engine wait",
       [](test::ConnectionWorld& w, std::function<void()> cancel) {
         w.start_log = "still starting\n";
         w.sys.on_start = [&w, cancel, start = w.sys.on_start] {
           start();
           cancel();
         };
       },
       true, config},
      {"tunnel up, not yet recorded",
       [](test::ConnectionWorld& w, std::function<void()> cancel) { w.on_counters = cancel; }, true,
       config},
  };
  struct Canceller {
    const char* name;
    std::function<void(test::ConnectionWorld&)> cancel;
    std::vector<Seen> notes;
  };
  const Canceller cancellers[] = {
      {"cancel_connect", [](test::ConnectionWorld&) { request_connect_cancel(); }, {}},
      {"disconnect",
       [](test::ConnectionWorld& w) { disconnect_tunnel(w.ctx, true); },
       {Seen{"info", "Disconnected", "The VPN tunnel has been closed."}}},
  };
  for (const Canceller& canceller : cancellers) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(canceller.name) + " during " + row.name);
      test::ConnectionWorld w;
      row.at_step(w, [&w, &canceller] { canceller.cancel(w); });
      auto result = w.drive([&] { return start_connection(w.ctx, "de-fra"); });
      w.join_background();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), AppError::cancelled());
      ConnectionStatus status = w.status();
      EXPECT_EQ(status.state, ConnectionState::Disconnected);
      EXPECT_EQ(status.profile_id, std::nullopt);
      EXPECT_EQ(status.error, std::nullopt);
      const AppState state = w.state();
      EXPECT_EQ(notifications(state), canceller.notes);
      EXPECT_EQ(state.connection, StoredConnection{});
      EXPECT_EQ(state.last_connected, std::nullopt);
      EXPECT_EQ(w.sys.engine_starts(), row.engine_started ? 1u : 0u);
      ASSERT_FALSE(w.request_paths().empty());
      EXPECT_EQ(w.request_paths().back(), row.last_request);
      // An engine that was started is stopped again.
      if (row.engine_started) {
        EXPECT_THAT(w.sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
      }
    }
  }
}

// The service takes a request of the connect and never answers: a cancel or a disconnect ends the
// connect at once, without waiting for it. The stall is lifted only by the hang guard, which then
// fails the case, so a connect that waits cannot hang the test.
TEST_F(ConnectFlow, CancelAndDisconnectEndARequestTheServiceNeverAnswers) {
  struct Step {
    const char* name;
    const char* path;
  };
  const Step steps[] = {
      {"baseline lookup", "/ip"},
      {"subscription list", "/subscriptions"},
      {"subscription detail", "/subscriptions/7001"},
      {"configuration", "/subscriptions/7001/openvpn-config"},
  };
  struct Canceller {
    const char* name;
    std::function<void(test::ConnectionWorld&)> cancel;
  };
  const Canceller cancellers[] = {
      {"cancel_connect", [](test::ConnectionWorld&) { request_connect_cancel(); }},
      {"disconnect", [](test::ConnectionWorld& w) { disconnect_tunnel(w.ctx, true); }},
  };
  for (const Canceller& canceller : cancellers) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(canceller.name) + " during " + step.name);
      test::ConnectionWorld w;
      w.service->set_fault("GET", step.path, test::Fault::Stall);
      std::atomic<int> ended{0};  // the connect and the cancel
      std::atomic<bool> guard_fired{false};
      w.in_background([&] {
        ASSERT_TRUE(w.service->wait_for_stalled(1));
        canceller.cancel(w);
        ++ended;
      });
      w.in_background([&] {
        for (int i = 0; i < 10'000 && ended < 2; ++i)
          std::this_thread::sleep_for(1ms);
        if (ended < 2) {
          guard_fired = true;
          w.service->clear_faults();
        }
      });
      auto result = w.drive([&] {
        auto outcome = start_connection(w.ctx, "de-fra");
        ++ended;
        return outcome;
      });
      w.join_background();
      EXPECT_FALSE(guard_fired) << "the connect or the cancel waited for the service";
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), AppError::cancelled());
      EXPECT_EQ(w.status().state, ConnectionState::Disconnected);
      EXPECT_EQ(w.sys.engine_starts(), 0u);
      EXPECT_EQ(w.request_paths().back().substr(4, std::string(step.path).size()), step.path);
    }
  }
}

TEST_F(ConnectFlow, ACancelBeforeTheConnectIsForgotten) {
  request_connect_cancel();
  ASSERT_TRUE(connect("de-fra").ok());
  EXPECT_EQ(world.status().state, ConnectionState::Connected);
}

TEST_F(ConnectFlow, ACancelWhileAnotherTunnelIsTakenDownEndsTheConnect) {
  ASSERT_TRUE(connect("de-fra").ok());
  world.service->clear_requests();
  // The cancel comes while the connect is still stopping the tunnel it replaces.
  world.sys.on_kill = [] { request_connect_cancel(); };

  EXPECT_EQ(connect("nl-ams").error(), AppError::cancelled());
  const ConnectionStatus status = world.status();
  EXPECT_EQ(status.state, ConnectionState::Disconnected);
  EXPECT_EQ(status.profile_id, std::nullopt);
  EXPECT_THAT(world.sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
  EXPECT_EQ(world.sys.engine_starts(), 1u);
  EXPECT_THAT(world.request_paths(), IsEmpty());
  const AppState state = world.state();
  EXPECT_EQ(state.connection, StoredConnection{});
  EXPECT_THAT(notifications(state), ElementsAre(kConnectedFrankfurt));
}

TEST_F(ConnectFlow, AConnectAfterADisconnectWhileConnectingRuns) {
  std::future<Result<std::string>> next;
  bool first_start = true;
  world.start_log = "still starting\n";
  world.sys.on_start = [&, start = world.sys.on_start] {
    start();
    if (!std::exchange(first_start, false)) return;
    // The user disconnects while the engine comes up, and at once connects again.
    disconnect_tunnel(world.ctx, true);
    EXPECT_EQ(world.status().state, ConnectionState::Disconnected);
    world.start_log = std::string(test::kSuccessLog);
    next = std::async(std::launch::async, [&] { return start_connection(world.ctx, "nl-ams"); });
    // Gives the second connect the time to meet the first before that one ends; whether it does
    // changes nothing in what follows.
    next.wait_for(200ms);
  };
  EXPECT_EQ(connect("de-fra").error(), AppError::cancelled());
  ASSERT_TRUE(next.valid());

  auto up = world.drive([&] { return next.get(); });
  ASSERT_TRUE(up.ok()) << debug_app_error(up.error());
  EXPECT_EQ(world.status().state, ConnectionState::Connected);
  EXPECT_EQ(world.status().profile_id, "nl-ams");
  EXPECT_EQ(world.sys.engine_starts(), 2u);
}

TEST_F(ConnectFlow, TwoConnectsAtOnceStartOneEngine) {
  world.service->script({"GET", "/ip", 0, "", "application/json", {}, 300ms});
  std::thread first([&] { EXPECT_TRUE(start_connection(world.ctx, "de-fra").ok()); });
  ASSERT_TRUE(world.wait_for_request("/ip"));
  // The first holds the API client for its baseline; the second, for another profile, is refused
  // before it asks anything.
  EXPECT_EQ(start_connection(world.ctx, "nl-ams").error(), AppError::already_running());
  first.join();
  EXPECT_EQ(world.sys.engine_starts(), 1u);
  EXPECT_EQ(world.status().profile_id, "de-fra");
  const auto paths = world.request_paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /ip"), 1);
}

class DisconnectFlow : public ConnectFlow {};

TEST_F(DisconnectFlow, RecordsTheSessionFromTheLastCountersAndClearsEverything) {
  struct Row {
    const char* name;
    std::uint64_t last_rx, last_tx;  // what the status poll showed last: since tunnel-up
    bool notify;
    bool session;
  };
  const Row rows[] = {
      {"traffic, asked by the user", 250, 40, true, true},
      {"traffic, on sign-out", 1, 0, false, true},
      {"no traffic since tunnel-up", 0, 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    ASSERT_TRUE(w.drive([&] { return start_connection(w.ctx, "de-fra"); }).ok());
    const std::int64_t since = *w.status().since;
    w.sys.clock.advance(60s);
    {
      auto status = w.ctx->status.lock();
      status->rx_bytes = row.last_rx;
      status->tx_bytes = row.last_tx;
    }
    // Counters read now play no part: the session is what the status showed.
    w.set_counters(99'999, 99'999);
    *w.ctx->public_ip_cache.lock() = PublicIpLookup{w.sys.clock.now_monotonic(), std::nullopt};
    const auto old_http = w.ctx->api.lock()->http;

    w.drive([&] {
      disconnect_tunnel(w.ctx, row.notify);
      return 0;
    });
    EXPECT_EQ(w.status(), ConnectionStatus{});
    EXPECT_THAT(w.sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
    EXPECT_FALSE(std::filesystem::exists(w.sys.working / "openvpn.conf"));
    const AppState state = w.state();
    EXPECT_EQ(state.connection, StoredConnection{});
    EXPECT_EQ(w.state_on_disk(), state);
    EXPECT_EQ(*w.ctx->public_ip_cache.lock(), std::nullopt);
    EXPECT_NE(w.ctx->api.lock()->http, old_http);
    std::vector<Seen> expected{kConnectedFrankfurt};
    if (row.notify) expected.push_back({"info", "Disconnected", "The VPN tunnel has been closed."});
    EXPECT_EQ(notifications(state), expected);
    if (!row.session) {
      EXPECT_THAT(state.session_history, IsEmpty());
      EXPECT_TRUE(state.daily_usage.empty());
      continue;
    }
    ASSERT_EQ(state.session_history.size(), 1u);
    EXPECT_EQ(state.session_history[0],
              (SessionRecord{"de-fra-" + std::to_string(since), since, since + 60, row.last_rx,
                             row.last_tx, "Frankfurt", "DE", "openvpn"}));
    EXPECT_EQ(state.daily_usage.size(), 1u);
  }
}

// However the tunnel ends, with the wall clock set back or forward meanwhile, its session keeps the
// time it was up on the monotonic clock and its traffic since tunnel-up; nothing is dropped. An
// engine that died is noticed by the status poll, which leaves none of its working files behind.
TEST_F(DisconnectFlow, TheSessionSurvivesAWallClockChangeHoweverTheTunnelEnds) {
  struct Row {
    const char* name;
    std::int64_t wall_moved;
    bool engine_died;  // else the user disconnects
  };
  const Row rows[] = {
      {"clock set back 10 minutes, disconnect", -600, false},
      {"clock set forward a day, disconnect", 86'400, false},
      {"clock set back 10 minutes, engine died", -600, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    w.set_counters(106'000'000, 14'119);  // earlier tunnels' traffic on the device
    ASSERT_TRUE(w.drive([&] { return start_connection(w.ctx, "de-fra"); }).ok());
    const std::int64_t since = *w.status().since;
    const std::string day = local_day_key(since);
    w.sys.clock.advance(90s);
    w.set_counters(106'000'000 + 7'000, 14'119 + 300);
    follow_recorded_tunnel(w.ctx);
    EXPECT_EQ(w.status().rx_bytes, 7'000u);
    EXPECT_EQ(w.status().tx_bytes, 300u);
    EXPECT_TRUE(std::filesystem::exists(w.sys.working / "openvpn.conf"));

    w.sys.clock.advance(30s);
    w.sys.clock.set_unix(w.sys.clock.now_unix() + row.wall_moved);
    if (row.engine_died) {
      w.sys.set_alive(kEnginePid, false);
      follow_recorded_tunnel(w.ctx);
      EXPECT_TRUE(w.sys.kill_calls().empty());
      EXPECT_THAT(notifications(w.state()),
                  ElementsAre(kConnectedFrankfurt,
                              Seen{"error", "Connection lost", "The VPN connection was lost."}));
    } else {
      w.drive([&] {
        disconnect_tunnel(w.ctx, false);
        return 0;
      });
    }
    EXPECT_EQ(w.status(), ConnectionStatus{});
    for (const char* name :
         {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
      EXPECT_FALSE(std::filesystem::exists(w.sys.working / name)) << name;
      EXPECT_FALSE(std::filesystem::exists(w.sys.engine_dir / name)) << name;
    }
    const AppState disk = w.state_on_disk();
    EXPECT_EQ(disk.connection, StoredConnection{});
    ASSERT_EQ(disk.session_history.size(), 1u);
    EXPECT_EQ(disk.session_history[0],
              (SessionRecord{"de-fra-" + std::to_string(since), since, since + 120, 7'000, 300,
                             "Frankfurt", "DE", "openvpn"}));
    ASSERT_EQ(disk.daily_usage.count(day), 1u);
    EXPECT_EQ(disk.daily_usage.at(day), (UsageTotals{7'000, 300}));
  }
}

// The engine recorded in the run folder is stopped whatever the status and the stored connection
// say (a status lost to an earlier fault, an engine left by a client killed in its connect); only
// a live one is asked to stop.
TEST_F(DisconnectFlow, StopsTheRecordedEngineWhateverTheStatusSays) {
  struct Row {
    const char* name;
    std::optional<std::string> status_protocol;
    std::optional<std::string> stored_protocol;
    bool engine_alive;
    bool stopped;
  };
  const Row rows[] = {
      {"nothing recorded", std::nullopt, std::nullopt, true, true},
      {"the stored connection's protocol", std::nullopt, "openvpn", true, true},
      {"the status's protocol", "openvpn", "other", true, true},
      {"another protocol's name", "OpenVPN", std::nullopt, true, true},
      {"recorded, but the engine has ended", "openvpn", "openvpn", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    // An engine left running from an earlier run of the client.
    w.sys.write_pid("4242\n");
    w.sys.set_alive(kEnginePid, row.engine_alive);
    w.ctx->status.lock()->protocol = row.status_protocol;
    w.ctx->state.lock()->connection.protocol = row.stored_protocol;
    w.drive([&] {
      disconnect_tunnel(w.ctx, true);
      return 0;
    });
    EXPECT_EQ(w.sys.kill_calls().size(), row.stopped ? 1u : 0u);
    EXPECT_EQ(w.status(), ConnectionStatus{});
    EXPECT_EQ(w.state_on_disk().connection, StoredConnection{});
    EXPECT_THAT(notifications(w.state()),
                ElementsAre(Seen{"info", "Disconnected", "The VPN tunnel has been closed."}));
  }
}

}  // namespace
}  // namespace hl
