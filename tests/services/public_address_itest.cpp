// The public-address lookup with its attempts and pauses, its cache, and the connection monitor's
// timeline, against the fake service on loopback in virtual time.

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_world.h"
#include "services/connection/monitor.h"
#include "services/connection/public_ip.h"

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

TEST_F(PublicAddress, TheServiceWaitsForTheWholeLookup) {
  world.service->script(ip_reply(503, "{}", 3));
  std::thread lookup_thread([&] { (void)lookup_public_ip(world.ctx); });
  ASSERT_TRUE(world.sys.clock.wait_for_sleepers(1));  // the first pause
  std::atomic<bool> got{false};
  Clock::Duration got_at{};
  std::thread other([&] {
    auto client = world.ctx->api.lock();
    got_at = world.sys.clock.elapsed();
    got = true;
  });
  world.sys.clock.advance(300ms);
  ASSERT_TRUE(world.sys.clock.wait_for_sleepers(1));  // the second pause
  EXPECT_FALSE(got);
  world.sys.clock.advance(600ms);
  lookup_thread.join();
  other.join();
  EXPECT_EQ(got_at, 900ms);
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
