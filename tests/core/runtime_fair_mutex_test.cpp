#include "core/runtime/fair_mutex.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace hl {
namespace {

using namespace std::chrono_literals;

// Blocks until the lock's queue (holder plus waiters) has `length` entries.
void wait_for_queue(const FairMutex& mutex, std::size_t length) {
  while (mutex.queue_length() < length)
    std::this_thread::sleep_for(100us);
}

TEST(FairMutex, WaitersAcquireInArrivalOrder) {
  constexpr int kWaiters = 8;
  for (int round = 0; round < 5; ++round) {
    Guarded<std::vector<int>> order("order");
    std::vector<std::jthread> threads;
    {
      auto held = order.lock();
      // Each waiter is started only once the previous one is queued, so arrival order is known.
      for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&order, i] { order.lock()->push_back(i); });
        wait_for_queue(order.mutex(), static_cast<std::size_t>(i) + 2);
      }
    }
    threads.clear();
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(order.snapshot(), expected) << "round " << round;
  }
}

TEST(FairMutex, ReleasingHolderCannotBargePastAQueuedWaiter) {
  Guarded<std::string> log("log");
  auto first = log.lock();
  std::jthread waiter([&log] { *log.lock() += "waiter;"; });
  wait_for_queue(log.mutex(), 2);
  first->append("holder;");
  first.unlock();
  *log.lock() += "holder-again;";
  waiter.join();
  EXPECT_EQ(log.snapshot(), "holder;waiter;holder-again;");
}

TEST(FairMutex, GuardMovesOwnershipAndReleasesOnce) {
  Guarded<int> value(1, "value");
  {
    auto a = value.lock();
    auto b = std::move(a);
    EXPECT_FALSE(a.owns_lock());  // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_TRUE(b.owns_lock());
    *b = 2;
    EXPECT_EQ(value.mutex().queue_length(), 1u);
  }
  EXPECT_EQ(value.mutex().queue_length(), 0u);
  EXPECT_EQ(value.snapshot(), 2);
}

#ifdef HARROWLYNE_DEBUG_CHECKS

TEST(FairMutexChecker, OneContextLockAtATimeAndPlainLocksAreFree) {
  Guarded<int> api(0, "api");
  Guarded<int> state(0, "state");
  Guarded<int> helper(0, "helper", LockKind::Plain);
  {
    auto a = api.lock();
    EXPECT_EQ(context_locks_held_by_this_thread(), 1);
    auto h = helper.lock();  // not a context lock: allowed alongside one
    EXPECT_EQ(context_locks_held_by_this_thread(), 1);
    a.unlock();
    auto s = state.lock();  // released first, so this is not a nested hold
    EXPECT_EQ(context_locks_held_by_this_thread(), 1);
  }
  EXPECT_EQ(context_locks_held_by_this_thread(), 0);
  // Another thread's hold does not count against this one.
  {
    auto a = api.lock();
    std::jthread([&state] { *state.lock() = 1; }).join();
  }
  EXPECT_EQ(state.snapshot(), 1);
}

TEST(FairMutexCheckerDeathTest, SecondContextLockOnOneThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> api(0, "api");
  Guarded<int> state(0, "state");
  EXPECT_DEATH(
      {
        auto a = api.lock();
        auto s = state.lock();
      },
      "context lock `state` taken while context lock `api` is held");
}

#endif

}  // namespace
}  // namespace hl
