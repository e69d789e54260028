#include "core/runtime/runtime.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_threads.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

// A count-down latch on a mutex and a condition variable. (std::latch waits on an atomic, and GCC
// 12's atomic waits on Windows can miss a wake-up and hang.)
class Latch {
 public:
  explicit Latch(std::size_t count) : count_(count) {}
  void count_down() {
    std::lock_guard lock(m_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return count_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t count_;
};

TEST(Runtime, RunBlockingMapsValuesResultsAndFailures) {
  Runtime runtime;
  const auto caller = std::this_thread::get_id();

  Result<std::thread::id> where = runtime.run_blocking([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(where.ok());
  EXPECT_NE(*where, caller);

  Result<int> passed = runtime.run_blocking([]() -> Result<int> { return AppError::cancelled(); });
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error(), AppError::cancelled());  // an AppError comes back unchanged

  Status done = runtime.run_blocking([] {});
  EXPECT_TRUE(done.ok());

  Result<int> thrown = runtime.run_blocking([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), AppError::io("the background task failed: boom"));
  EXPECT_EQ(display_app_error(thrown.error()), "I/O error: the background task failed: boom");
}

TEST(Runtime, ADroppedBlockingTaskIsReportedAsCancelled) {
  std::future<int> future;
  {
    std::promise<int> never_fulfilled;
    future = never_fulfilled.get_future();
  }
  Result<int> result = Runtime::join_blocking(future);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::io("the background task was cancelled"));
}

// No number of stuck tasks holds up the next one: each pool starts a thread when all of its
// threads are busy, however many it keeps.
TEST(Runtime, StuckWorkNeverStarvesTheNextTask) {
  Runtime runtime({.command_threads = 2, .blocking_threads = 2});
  Latch release(1);
  constexpr std::size_t kStuck = 12;  // well beyond the threads each pool keeps
  Latch blocking_started(kStuck);
  std::vector<std::future<void>> stuck;
  for (std::size_t i = 0; i < kStuck; ++i) {
    stuck.push_back(runtime.spawn_blocking([&] {
      blocking_started.count_down();
      release.wait();
    }));
  }
  EXPECT_TRUE(blocking_started.wait_for(10s)) << "stuck blocking tasks waited for a thread";
  Latch commands_started(kStuck);
  for (std::size_t i = 0; i < kStuck; ++i) {
    ASSERT_TRUE(runtime
                    .spawn_command([&] {
                      commands_started.count_down();
                      release.wait();
                    })
                    .ok());
  }
  EXPECT_TRUE(commands_started.wait_for(10s)) << "stuck commands waited for a thread";

  std::promise<void> poll_ran;
  ASSERT_TRUE(runtime.spawn_command([&] { poll_ran.set_value(); }).ok());
  EXPECT_EQ(poll_ran.get_future().wait_for(10s), std::future_status::ready);
  std::promise<void> blocking_ran;
  auto next_blocking = runtime.spawn_blocking([&] { blocking_ran.set_value(); });
  EXPECT_EQ(blocking_ran.get_future().wait_for(10s), std::future_status::ready);
  release.count_down();
  for (auto& f : stuck)
    f.get();
  next_blocking.get();
}

// With no thread running and none to be had a task would wait for ever: it is refused at once,
// unrun, with the reason, and so is a blocking task's future. A loop, which nothing waits on,
// is left out without taking its caller down.
TEST(Runtime, ATaskNoThreadCanBeStartedForIsRefusedWithTheReason) {
  Runtime runtime({.command_threads = 1,
                   .blocking_threads = 1,
                   .start_thread = test::threads_run_out_after(0)});
  std::atomic<int> ran = 0;
  Status command = runtime.spawn_command([&] { ++ran; });
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), test::no_thread_error());
  EXPECT_EQ(display_app_error(command.error()),
            "I/O error: no thread could be started: " + std::generic_category().message(EAGAIN));

  Status blocking = runtime.run_blocking([&] { ++ran; });
  ASSERT_FALSE(blocking.ok());
  EXPECT_EQ(blocking.error(), test::no_thread_error());

  runtime.spawn_command_or_run_here([&] { ++ran; });  // nobody waits: it runs here instead
  EXPECT_EQ(ran.load(), 1);

  EXPECT_NO_THROW(runtime.spawn_loop([&](std::stop_token) { ++ran; }));
  EXPECT_EQ(ran.load(), 1);
}

// While a thread runs, a task no new thread can be started for waits for it rather than being
// refused: it runs once, after the running task.
TEST(Runtime, ATaskWaitsForTheRunningThreadWhenNoOtherCanBeStarted) {
  Runtime runtime({.command_threads = 1,
                   .blocking_threads = 1,
                   .start_thread = test::threads_run_out_after(1)});
  Latch release(1);
  std::promise<void> first_started;
  ASSERT_TRUE(runtime
                  .spawn_command([&] {
                    first_started.set_value();
                    release.wait();
                  })
                  .ok());
  first_started.get_future().wait();
  std::promise<void> second_ran;
  ASSERT_TRUE(runtime.spawn_command([&] { second_ran.set_value(); }).ok());
  release.count_down();
  EXPECT_EQ(second_ran.get_future().wait_for(test::kHangGuard), std::future_status::ready);
}

TEST(Runtime, AThrowingCommandDoesNotTakeThePoolDown) {
  Runtime runtime({.command_threads = 1, .blocking_threads = 1});
  ASSERT_TRUE(runtime.spawn_command([] { throw std::runtime_error("command fault"); }).ok());
  std::promise<void> next_ran;
  ASSERT_TRUE(runtime.spawn_command([&] { next_ran.set_value(); }).ok());
  EXPECT_EQ(next_ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Runtime, LoopsAreStoppedWhenTheRuntimeEnds) {
  test::FakeClock clock;
  std::atomic<int> passes = 0;
  std::atomic<bool> ended = false;
  {
    Runtime runtime({.command_threads = 1, .blocking_threads = 1});
    runtime.spawn_loop([&](std::stop_token stop) {
      while (clock.sleep_for(1s, stop))
        ++passes;
      ended = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(3s);
    EXPECT_EQ(passes.load(), 3);
  }
  EXPECT_TRUE(ended.load());
}

// A loop woken by the clock hands work to the blocking pool, which polls on the same clock, and
// waits for it: advancing virtual time drives the whole chain without real waiting.
TEST(Runtime, VirtualTimeDrivesALoopWaitingOnBlockingPolls) {
  test::FakeClock clock;
  Runtime runtime({.command_threads = 2, .blocking_threads = 2});
  std::atomic<int> polls = 0;
  std::atomic<int> rounds = 0;
  runtime.spawn_loop([&](std::stop_token stop) {
    while (clock.sleep_for(20s, stop)) {
      Result<int> result = runtime.run_blocking([&] {
        for (int i = 0; i < 3; ++i) {
          clock.sleep_for(300ms);
          ++polls;
        }
        return 7;
      });
      if (result.ok() && *result == 7) ++rounds;
    }
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(20s + 900ms);
  EXPECT_EQ(polls.load(), 3);
  EXPECT_EQ(rounds.load(), 1);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(20s);  // the loop slept 20 s from 20.9 s: the next round starts at 40.9 s
  EXPECT_EQ(rounds.load(), 1);
  clock.advance(900ms);
  EXPECT_EQ(polls.load(), 6);
  EXPECT_EQ(rounds.load(), 2);
}

}  // namespace
}  // namespace hl
