// The public-address lookup with its attempts and pauses, its cache, and the connection monitor's
// timeline, against the fake service on loopback in virtual time.

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state_ops.h"
#include "connection_world.h"
#include "services/connection/monitor.h"
#include "services/connection/public_ip.h"
#include "support/hang_guard.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

test::Script ip_reply(int status, std::string body, int times = 1) {
  return {"GET", "/ip", status, std::move(body), "application/json", {}, 0ms, std::nullopt, times};
}

class PublicAddress : public ::testing::Test {
 protected:
  std::size_t ip_requests() const {
    std::size_t n = 0;
    for (const auto& r : world.service->requests())
      n += r.path == "/ip";
    return n;
  }
  std::optional<api::PublicIp> lookup() {
    return world.drive([&] { return lookup_public_ip(world.ctx); });
  }
  std::optional<api::PublicIp> cached() {
    return world.drive([&] { return lookup_public_ip_cached(world.ctx); });
  }

  test::ConnectionWorld world;
};

TEST_F(PublicAddress, ThreeAttemptsWithGrowingPauses) {
  const std::string good = R"({"ip":" 10.8.0.2 ","location":"Tunnel","country_code":"se"})";
  struct Row {
    const char* name;
    std::vector<test::Script> scripts;
    std::size_t requests;
    Clock::Duration paused;
    std::optional<std::string> ip;
  };
  const Row rows[] = {
      {"the first answer", {ip_reply(200, good)}, 1, 0ms, "10.8.0.2"},
      {"three failures", {ip_reply(503, "{}", 3)}, 3, 900ms, std::nullopt},
      {"unusable addresses count as failures",
       {ip_reply(200, R"({"ip":" ","location":""})"), ip_reply(200, R"({"ip":"::","location":""})"),
        ip_reply(200, good)},
       3,
       900ms,
       "10.8.0.2"},
      {"not a record, then an address",
       {ip_reply(200, "<html>"), ip_reply(200, good)},
       2,
       300ms,
       "10.8.0.2"},
      {"0.0.0.0 every time",
       {ip_reply(200, R"({"ip":"0.0.0.0","location":""})", 3)},
       3,
       900ms,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world.service->clear_requests();
    world.service->clear_scripts();
    for (const auto& s : row.scripts)
      world.service->script(s);
    const auto before = world.sys.clock.elapsed();
    const auto found = lookup();
    EXPECT_EQ(world.sys.clock.elapsed() - before, row.paused);
    EXPECT_EQ(ip_requests(), row.requests);
    ASSERT_EQ(found.has_value(), row.ip.has_value());
    if (found) {
      EXPECT_EQ(*found, (api::PublicIp{*row.ip, "Tunnel", "SE"}));
    }
    // Each attempt a connection of its own, closed after the answer.
    for (const auto& r : world.service->requests())
      EXPECT_EQ(r.header("Connection"), "close");
  }
}

// The lookup sends on its own copy of the client: another request goes out and is answered while
// the lookup pauses between attempts or waits on a service that does not answer.
TEST_F(PublicAddress, OtherRequestsGoOnWhileTheLookupWaits) {
  world.service->script(ip_reply(503, "{}"));
  std::thread lookup_thread([&] { (void)lookup_public_ip(world.ctx); });
  ASSERT_TRUE(world.sys.clock.wait_for_sleepers(1));  // the first pause
  auto during_pause =
      std::async(std::launch::async, [&] { return fetch_subscriptions(world.ctx); });
  const bool answered_in_pause =
      during_pause.wait_for(test::kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(answered_in_pause) << "the request waited for the lookup's pause";

  world.service->set_fault("GET", "/ip", test::Fault::Stall);
  // The woken lookup goes on to the network, not back to sleep: no need to wait for it to settle.
  world.sys.clock.set_settle_timeout(10ms);
  world.sys.clock.advance(300ms);
  ASSERT_TRUE(world.service->wait_for_stalled(1));  // the second attempt, unanswered
  auto during_wait = std::async(std::launch::async, [&] { return fetch_subscriptions(world.ctx); });
  const bool answered_in_wait = during_wait.wait_for(test::kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(answered_in_wait) << "the request waited for the lookup's transfer";

  world.service->clear_faults();  // the second attempt is answered with the address
  lookup_thread.join();
  EXPECT_TRUE(during_pause.get().ok());
  EXPECT_TRUE(during_wait.get().ok());
}

// A stop ends the lookup at once with nothing found, whether it waits on the service or pauses.
TEST_F(PublicAddress, AStopEndsTheLookupWhereverItWaits) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> waiting;
  };
  // The pause first: a stalled request released later would take the script meant for it.
  const Row rows[] = {
      {"in a pause", [&] { world.service->script(ip_reply(503, "{}")); },
       [&] { return world.sys.clock.wait_for_sleepers(1); }},
      {"in a transfer", [&] { world.service->set_fault("GET", "/ip", test::Fault::Stall); },
       [&] { return world.service->wait_for_stalled(1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    std::stop_source stop;
    auto lookup = std::async(std::launch::async,
                             [&] { return lookup_public_ip(world.ctx, stop.get_token()); });
    ASSERT_TRUE(row.waiting());
    stop.request_stop();
    const bool ended = lookup.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the lookup went on after the stop";
    world.service->clear_faults();
    world.service->clear_scripts();
    if (!ended) world.sys.clock.advance(900ms);
    EXPECT_EQ(lookup.get(), std::nullopt);
  }
}

TEST_F(PublicAddress, CacheKeepsAnAddressTenSecondsAndAFailureThree) {
  struct Step {
    const char* name;
    Clock::Duration wait;
    std::function<void()> before;
    bool asks;
    bool found;
  };
  const auto fail_next = [&] { world.service->script(ip_reply(503, "{}", 3)); };
  const std::vector<Step> steps = {
      {"empty cache", 0s, nullptr, true, true},
      {"9 s old address", 9s, nullptr, false, true},
      {"10 s old address", 1s, nullptr, true, true},
      {"invalidated", 0s, [&] { invalidate_public_ip_cache(world.ctx); }, true, true},
      {"network caches reset", 0s, [&] { reset_network_caches(world.ctx); }, true, true},
      {"a failed lookup", 10s, fail_next, true, false},
      {"2 s after the failure", 2s, nullptr, false, false},
      {"4 s after the failure", 2s, nullptr, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    world.sys.clock.advance(step.wait);
    if (step.before) step.before();
    const std::size_t asked = ip_requests();
    const auto found = cached();
    EXPECT_EQ(ip_requests() > asked, step.asks);
    EXPECT_EQ(found.has_value(), step.found);
  }
}

class Monitor : public PublicAddress {
 protected:
  void SetUp() override {
    world.ctx->state.lock()->settings.ip_check_enabled = true;
    *world.ctx->public_ip_baseline.lock() = api::PublicIp{"1.1.1.1", "Home", std::nullopt};
    world.service->set_public_ip("10.8.0.2", "Tunnel, Testland", "TL");
    monitor = std::jthread(
        [ctx = world.ctx](std::stop_token stop) { connection_monitor_task(ctx, stop); });
    ASSERT_TRUE(world.sys.clock.wait_for_sleepers(1));
  }
  void TearDown() override {
    monitor.request_stop();
    monitor.join();
  }
  void set_connected() {
    auto status = world.ctx->status.lock();
    status->state = ConnectionState::Connected;
    status->profile_id = "de-fra";
    status->since = world.sys.clock.now_unix();
    status->protocol = "openvpn";
  }
  // Advances one second at a time for `seconds`; the seconds (counted from the call) after which
  // a lookup had been asked.
  std::vector<int> lookups_during(int seconds) {
    std::vector<int> at;
    for (int s = 1; s <= seconds; ++s) {
      const std::size_t before = ip_requests();
      world.sys.clock.advance(1s);
      if (ip_requests() > before) at.push_back(s);
    }
    return at;
  }

  std::jthread monitor;
};

TEST_F(Monitor, FirstLookupFiveSecondsAfterConnectedThenEveryThirty) {
  EXPECT_THAT(lookups_during(3), ::testing::IsEmpty()) << "idle while not connected";
  set_connected();
  EXPECT_THAT(lookups_during(70), ::testing::ElementsAre(6, 36, 66));
  const ConnectionStatus status = world.status();
  EXPECT_EQ(status.public_ip, "10.8.0.2");
  EXPECT_EQ(status.public_location, "Tunnel, Testland");
  EXPECT_TRUE(status.is_protected);
}

TEST_F(Monitor, AFailedLookupKeepsTheAddressDropsProtectionAndRetriesSoon) {
  set_connected();
  EXPECT_THAT(lookups_during(6), ::testing::ElementsAre(6));
  world.service->script(ip_reply(503, "{}", 3));
  // The second lookup, 30 s after the first, fails: its three attempts fall in two seconds.
  EXPECT_THAT(lookups_during(31), ::testing::ElementsAre(30, 31));
  const ConnectionStatus status = world.status();
  EXPECT_EQ(status.public_ip, "10.8.0.2");
  EXPECT_FALSE(status.is_protected);
  // The next comes 5 s after the failed one began.
  EXPECT_THAT(lookups_during(5), ::testing::ElementsAre(5));
  EXPECT_TRUE(world.status().is_protected);
}

TEST_F(Monitor, WithoutTheIpCheckOrABaselineNothingIsProtected) {
  struct Row {
    const char* name;
    bool ip_check;
    std::optional<api::PublicIp> baseline;
    std::string seen;
  };
  const Row rows[] = {
      {"ip check off", false, api::PublicIp{"1.1.1.1", "Home", std::nullopt}, "10.8.0.2"},
      {"no baseline", true, std::nullopt, "10.8.0.2"},
      {"the same address as before", true, api::PublicIp{"10.8.0.2", "Home", std::nullopt},
       "10.8.0.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_status(*world.ctx->status.lock());
    (void)lookups_during(1);  // the monitor goes idle
    world.ctx->state.lock()->settings.ip_check_enabled = row.ip_check;
    *world.ctx->public_ip_baseline.lock() = row.baseline;
    set_connected();
    EXPECT_THAT(lookups_during(6), ::testing::ElementsAre(6));
    EXPECT_EQ(world.status().public_ip, row.seen);
    EXPECT_FALSE(world.status().is_protected);
  }
}

TEST_F(Monitor, ADisconnectDuringTheLookupIsNeverOverwritten) {
  set_connected();
  EXPECT_THAT(lookups_during(5), ::testing::IsEmpty());
  world.service->script({"GET", "/ip", 0, "", "application/json", {}, 300ms});
  std::thread disconnect([&] {
    ASSERT_TRUE(world.wait_for_request("/ip"));
    reset_status(*world.ctx->status.lock());
  });
  world.sys.clock.advance(1s);  // the lookup pass
  disconnect.join();
  EXPECT_EQ(world.status(), ConnectionStatus{});
  // Connected again: the first lookup waits its 5 s again.
  (void)lookups_during(1);
  set_connected();
  EXPECT_THAT(lookups_during(6), ::testing::ElementsAre(6));
}

TEST_F(Monitor, TheRefreshStoresTheBaselineEvenWhenThereIsNone) {
  post_connect_refresh_task(world.ctx, std::nullopt);
  EXPECT_EQ(world.ctx->public_ip_baseline.snapshot(), std::nullopt);
  post_connect_refresh_task(world.ctx, api::PublicIp{"1.2.3.4", "", std::nullopt});
  EXPECT_EQ(world.ctx->public_ip_baseline.snapshot()->ip, "1.2.3.4");
}

}  // namespace
}  // namespace hl
