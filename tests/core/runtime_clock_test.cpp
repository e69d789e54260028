#include "core/runtime/clock.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/interval.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"

namespace hl {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

TEST(FakeClock, WakesSleepersInDeadlineOrder) {
  FakeClock clock;
  std::mutex m;
  std::vector<std::string> order;
  std::vector<std::jthread> threads;
  // Registered out of order on purpose; the two 2 s sleepers tie and keep their arrival order.
  const std::pair<const char*, std::chrono::milliseconds> sleepers[] = {
      {"3s", 3000ms}, {"1s", 1000ms}, {"2s-first", 2000ms}, {"2s-second", 2000ms}};
  std::size_t registered = 0;
  for (const auto& [name, delay] : sleepers) {
    threads.emplace_back([&, name = std::string(name), delay = delay] {
      ASSERT_TRUE(clock.sleep_for(delay));
      std::lock_guard lock(m);
      order.push_back(name + "@" + std::to_string(clock.elapsed() / 1ms));
    });
    ASSERT_TRUE(clock.wait_for_sleepers(++registered));
  }

  clock.advance(1500ms);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"1s@1000"}));
  }
  EXPECT_EQ(clock.sleepers(), 3u);
  EXPECT_EQ(clock.elapsed(), 1500ms);

  clock.advance(10s);
  threads.clear();
  EXPECT_EQ(order,
            (std::vector<std::string>{"1s@1000", "2s-first@2000", "2s-second@2000", "3s@3000"}));
  EXPECT_EQ(clock.elapsed(), 11500ms);
}

TEST(FakeClock, PollingLoopRunsOncePerPeriodOfAdvancedTime) {
  FakeClock clock;
  std::atomic<int> polls = 0;
  std::jthread loop([&](std::stop_token stop) {
    while (clock.sleep_for(300ms, stop))
      ++polls;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);  // polls at 300, 600 and 900 ms
  EXPECT_EQ(polls.load(), 3);
  clock.advance(200ms);  // 1200 ms
  EXPECT_EQ(polls.load(), 4);
  loop.request_stop();  // a stop request ends the sleep without moving time
  loop.join();
  EXPECT_EQ(polls.load(), 4);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, WallTimeFollowsVirtualTimeAndCanJump) {
  FakeClock clock(1'000);
  const auto start = clock.now_monotonic();
  clock.advance(2500ms);
  EXPECT_EQ(clock.now_unix(), 1'002);
  EXPECT_EQ(clock.now_monotonic() - start, 2500ms);
  clock.set_unix(50);  // a wall-clock jump leaves monotonic time alone
  EXPECT_EQ(clock.now_unix(), 50);
  EXPECT_EQ(clock.now_monotonic() - start, 2500ms);
  clock.advance(1s);
  EXPECT_EQ(clock.now_unix(), 51);
}

TEST(SystemClock, StopRequestEndsASleepEarly) {
  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  EXPECT_FALSE(system_clock().sleep_for(1h, source.get_token()));
  EXPECT_TRUE(system_clock().sleep_for(1ms));
  EXPECT_GT(system_clock().now_unix(), 1'600'000'000);
}

// A stop request that races a stop-aware wait ends it, round after round. The wait unregisters its
// stop callback while the requesting thread may still be running it, and then waits for the
// callback to return: that wake-up must not be lost. (With GCC 12's own semaphores on Windows,
// built on its atomic waits, it was lost when the waiter was preempted at the wrong moment.)
TEST(SystemClock, EveryStopRequestThatRacesAWaitEndsIt) {
  constexpr int kRounds = 200;
  struct Progress {
    std::mutex m;
    std::condition_variable advanced;
    int rounds = 0;
  };
  // Shared with the rounds' thread, which a lost wake-up would leave blocked for good.
  auto progress = std::make_shared<Progress>();
  std::thread rounds([progress] {
    for (int i = 0; i < kRounds; ++i) {
      std::stop_source source;
      std::thread waiter([token = source.get_token()] { system_clock().sleep_for(1h, token); });
      source.request_stop();
      waiter.join();
      std::lock_guard lock(progress->m);
      ++progress->rounds;
      progress->advanced.notify_all();
    }
  });
  std::unique_lock lock(progress->m);
  for (int seen = 0; seen < kRounds; seen = progress->rounds) {
    if (!progress->advanced.wait_for(lock, test::kHangGuard,
                                     [&] { return progress->rounds != seen; })) {
      rounds.detach();
      FAIL() << "round " << seen + 1 << " of " << kRounds << " never ended";
    }
  }
  lock.unlock();
  rounds.join();
}

TEST(Interval, FirstTickIsImmediateAndLaterTicksKeepThePeriod) {
  FakeClock clock;
  Interval interval(clock, 20s);
  ASSERT_TRUE(interval.tick());  // no sleep: virtual time has not moved
  EXPECT_EQ(clock.elapsed(), 0s);

  std::atomic<int> ticks = 0;
  std::jthread loop([&](std::stop_token stop) {
    while (interval.tick(stop))
      ++ticks;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(19s);
  EXPECT_EQ(ticks.load(), 0);
  clock.advance(1s);
  EXPECT_EQ(ticks.load(), 1);
  clock.advance(40s);
  EXPECT_EQ(ticks.load(), 3);
  loop.request_stop();
}

TEST(Interval, MissedTicksAreDeliveredInABurstAndTheScheduleIsKept) {
  FakeClock clock;
  Interval interval(clock, 20s);
  ASSERT_TRUE(interval.tick());  // due at 0 s
  clock.advance(65s);            // the caller was busy: ticks at 20, 40 and 60 s are missed

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(interval.tick());
    EXPECT_EQ(clock.elapsed(), 65s) << "missed tick " << i << " must not wait";
  }
  // The next tick keeps the original schedule (80 s), not 65 s + 20 s.
  EXPECT_EQ(interval.next_due() - (clock.now_monotonic() - clock.elapsed()), 80s);
  std::atomic<bool> ticked = false;
  std::jthread waiter([&] { ticked = interval.tick(); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(14s);
  EXPECT_FALSE(ticked.load());
  clock.advance(1s);
  waiter.join();
  EXPECT_TRUE(ticked.load());
  EXPECT_EQ(clock.elapsed(), 80s);
}

}  // namespace
}  // namespace hl

namespace hl {
namespace {

// A zone put in place of the system's gives every local-time key, summer time and the widest
// offsets included, until the system's is given back.
TEST(LocalOffset, TheSeamsZoneGivesTheLocalKeys) {
  struct Row {
    std::int64_t offset;  // seconds east
    std::int64_t unix;
    const char* minute_key;
    int weekday;
  };
  // 1700000000 is 2023-11-14 22:13:20 UTC, a Tuesday.
  const Row rows[] = {
      {0, 1'700'000'000, "2023-11-14 22:13", 1},
      {3600, 1'700'000'000, "2023-11-14 23:13", 1},
      {7200, 1'700'000'000, "2023-11-15 00:13", 2},  // past local midnight: Wednesday
      {-5 * 3600, 1'700'000'000, "2023-11-14 17:13", 1},
      {14 * 3600, 1'700'000'000, "2023-11-15 12:13", 2},
      {-12 * 3600, 0, "1969-12-31 12:00", 2},
      {0, -1, "1969-12-31 23:59", 2},
      {0, 951782400, "2000-02-29 00:00", 1},  // a leap day
  };
  for (const Row& row : rows) {
    set_local_offset([offset = row.offset](std::int64_t) { return offset; });
    EXPECT_EQ(local_minute_key(row.unix), row.minute_key) << row.offset << " " << row.unix;
    EXPECT_EQ(local_day_key(row.unix), std::string(row.minute_key, 10));
    EXPECT_EQ(local_hhmm(row.unix), std::string(row.minute_key + 11));
    EXPECT_EQ(local_weekday(row.unix), row.weekday) << row.offset << " " << row.unix;
  }
  // The offset is asked at the instant itself: a change of the clocks between two instants.
  set_local_offset([](std::int64_t unix) { return unix < 1'743'296'400 ? 3600 : 7200; });
  EXPECT_EQ(local_minute_key(1'743'296'399), "2025-03-30 01:59");
  EXPECT_EQ(local_minute_key(1'743'296'400), "2025-03-30 03:00");
  // Extreme times stay within four-digit years, whatever the zone.
  set_local_offset([](std::int64_t) { return 14 * 3600; });
  EXPECT_EQ(local_day_key(std::numeric_limits<std::int64_t>::max()), "9999-12-31");
  set_local_offset([](std::int64_t) { return -14 * 3600; });
  EXPECT_EQ(local_day_key(std::numeric_limits<std::int64_t>::min()), "0001-01-01");
  set_local_offset({});
  EXPECT_EQ(local_time(1'700'000'000).year, 2023);
}

}  // namespace
}  // namespace hl
