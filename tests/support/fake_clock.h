#pragma once
// A Clock in virtual time. Nothing moves until the test calls advance(); sleeping threads wake
// when virtual time reaches their deadline, earliest deadline first (ties in the order they went
// to sleep). After waking a sleeper, advance() waits (in real time, bounded) until that thread
// has settled: slept again on this clock, finished its runtime task, ended, or handed the work on
// to another thread that went to sleep here. So advancing 1 s over a 300 ms polling loop runs
// exactly three polls, and the observable order of wake-ups is the order of deadlines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "core/runtime/clock.h"

namespace hl::test {

class FakeClock final : public Clock {
 public:
  // Virtual time starts at `start_unix` wall seconds; monotonic time starts at an arbitrary
  // instant well after the steady clock's epoch.
  explicit FakeClock(std::int64_t start_unix = 1'700'000'000);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::int64_t now_unix() const override;
  Instant now_monotonic() const override;
  bool wait_until(Instant deadline, std::stop_token stop) override;

  // Moves virtual time forward by `by`, waking due sleepers one at a time in deadline order.
  void advance(Duration by);
  // Sets the wall clock without moving monotonic time (a jump of the system clock).
  void set_unix(std::int64_t unix_seconds);

  // Threads currently asleep on this clock.
  std::size_t sleepers() const;
  // Waits in real time until at least `count` threads sleep here; false after `timeout`.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Virtual time elapsed since construction.
  Duration elapsed() const;

  // How long advance() waits for a woken thread to settle before it moves on anyway.
  void set_settle_timeout(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hl::test
