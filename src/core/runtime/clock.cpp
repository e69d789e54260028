#include "core/runtime/clock.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace hl {

std::int64_t SystemClock::now_unix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock::Instant SystemClock::now_monotonic() const {
  return std::chrono::steady_clock::now();
}

// A wait on a stop token ends its stop callback, which may wait on a semaphore for a stop request
// running it in another thread: GCC 12's own semaphores can lose that wake-up on Windows.
#if defined(_WIN32) && defined(__GLIBCXX__) && !_GLIBCXX_USE_POSIX_SEMAPHORE
#error "the Windows build needs _GLIBCXX_USE_POSIX_SEMAPHORE=1 (CMakeLists.txt)"
#endif

bool SystemClock::wait_until(Instant deadline, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies cv: only the stop request or the deadline ends the wait.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

namespace {

std::mutex g_offset_lock;
LocalOffset g_offset;

// The civil time `t` seconds after the epoch, counted without any zone.
LocalTime civil_time(std::int64_t t) {
  const std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const std::int64_t seconds = t - days * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  LocalTime out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  out.weekday = static_cast<int>(
      std::chrono::weekday{std::chrono::sys_days{std::chrono::days{days}}}.iso_encoding() - 1);
  return out;
}

}  // namespace

void set_local_offset(LocalOffset offset) {
  std::lock_guard lock(g_offset_lock);
  g_offset = std::move(offset);
}

LocalTime local_time(std::int64_t unix_seconds) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, each moved inwards by the widest zone
  // offset (14 h) so every zone still lands in years 1..9999.
  constexpr std::int64_t kOffset = 14 * 3600;
  constexpr std::int64_t kFirst = -62135596800 + kOffset;
  constexpr std::int64_t kLast = 253402300799 - kOffset;
  const std::int64_t clamped = std::clamp(unix_seconds, kFirst, kLast);
  {
    std::lock_guard lock(g_offset_lock);
    if (g_offset) {
      return civil_time(clamped + std::clamp(g_offset(clamped), -kOffset, kOffset));
    }
  }
  const auto t = static_cast<std::time_t>(clamped);
  // localtime_r alone may keep the zone it saw first; tzset makes a changed TZ count.
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return LocalTime{};
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.weekday = (tm.tm_wday + 6) % 7;
  return out;
}

std::string local_day_key(std::int64_t unix_seconds) {
  const LocalTime lt = local_time(unix_seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
  return buf;
}

std::string local_hhmm(std::int64_t unix_seconds) {
  const LocalTime lt = local_time(unix_seconds);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", lt.hour, lt.minute);
  return buf;
}

std::string local_minute_key(std::int64_t unix_seconds) {
  const LocalTime lt = local_time(unix_seconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                lt.minute);
  return buf;
}

int local_weekday(std::int64_t unix_seconds) {
  return local_time(unix_seconds).weekday;
}

namespace {

// The hook lives on the heap behind a thread-specific key whose destructor runs it when the thread
// ends, for threads that never return to a runtime loop. (Not a thread_local object with a
// destructor: mingw-w64's emulated thread-local storage can free such an object before its
// destructor runs.)
struct TaskEndHookSlot {
  std::function<void()> hook;
};

void end_of_thread(void* slot) {
  std::unique_ptr<TaskEndHookSlot> owned(static_cast<TaskEndHookSlot*>(slot));
  if (owned->hook) std::exchange(owned->hook, nullptr)();
}

pthread_key_t task_end_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    if (pthread_key_create(&made, end_of_thread) != 0) std::abort();
    return made;
  }();
  return key;
}

TaskEndHookSlot& task_end_slot() {
  const pthread_key_t key = task_end_key();
  auto* slot = static_cast<TaskEndHookSlot*>(pthread_getspecific(key));
  if (slot == nullptr) {
    slot = new TaskEndHookSlot;
    pthread_setspecific(key, slot);
  }
  return *slot;
}

}  // namespace

void set_task_end_hook(std::function<void()> hook) {
  task_end_slot().hook = std::move(hook);
}

void run_task_end_hook() {
  auto* slot = static_cast<TaskEndHookSlot*>(pthread_getspecific(task_end_key()));
  if (slot != nullptr && slot->hook) std::exchange(slot->hook, nullptr)();
}

}  // namespace hl
