#pragma once
// The time seam: wall time, monotonic time and sleeping go through a Clock so the polling loops
// (300 ms, 1 s, 20 s, 30 s, 40 s) can run in virtual time under test. Local calendar helpers for
// day keys and the schedule are plain functions of a Unix time and the process's TZ.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace hl {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = Instant::duration;

  virtual ~Clock() = default;

  // Wall time as Unix seconds (UTC).
  virtual std::int64_t now_unix() const = 0;
  // Monotonic time for cache ages and deadlines; never stored.
  virtual Instant now_monotonic() const = 0;
  // Blocks until `deadline`; returns false when `stop` was requested first.
  virtual bool wait_until(Instant deadline, std::stop_token stop) = 0;

  bool sleep_until(Instant deadline, std::stop_token stop = {}) {
    return wait_until(deadline, std::move(stop));
  }
  bool sleep_for(Duration duration, std::stop_token stop = {}) {
    return wait_until(now_monotonic() + duration, std::move(stop));
  }
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_unix() const override;
  Instant now_monotonic() const override;
  bool wait_until(Instant deadline, std::stop_token stop) override;
};

// The process-wide real clock.
Clock& system_clock();

// A Unix time in the local time zone (TZ honoured at every call). Times outside the years
// 1..9999 are clamped to that range so keys always have four-digit years and sort by bytes.
struct LocalTime {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..60
  int weekday = 3;  // 0 Monday .. 6 Sunday
};
LocalTime local_time(std::int64_t unix_seconds);

// The local zone's offset from UTC in seconds east, at a Unix time.
using LocalOffset = std::function<std::int64_t(std::int64_t unix_seconds)>;
// Puts a zone of the caller's in place of the system's for every local-time call of the process;
// empty gives the system's back. For tests on systems whose zone a process cannot choose (Windows
// takes it from the system's settings, not from TZ).
void set_local_offset(LocalOffset offset);

// "%Y-%m-%d" of the local calendar day.
std::string local_day_key(std::int64_t unix_seconds);
// "%H:%M" of the local time of day.
std::string local_hhmm(std::int64_t unix_seconds);
// "%Y-%m-%d %H:%M" of the local minute.
std::string local_minute_key(std::int64_t unix_seconds);
// Local weekday, 0 Monday .. 6 Sunday.
int local_weekday(std::int64_t unix_seconds);

// A thread taking part in virtual time tells its clock when the task it runs has ended (the
// runtime calls this after every task, and thread exit does it too), so the clock knows the
// thread no longer runs on its behalf. Real clocks install nothing.
void set_task_end_hook(std::function<void()> hook);
void run_task_end_hook();

}  // namespace hl
