/*
 * Runs the virtual clock on one shared State guarded by a single mutex and condition variable:
 * virtual elapsed time, the sleeping threads, and the sets that show whether woken threads have
 * settled. wait_until() registers a Sleeper and blocks on it. advance() takes the earliest due
 * sleeper, moves time to its deadline, marks it woken and waits for the system to settle before
 * taking the next. The destructor sets closed, so every sleeper returns false.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace hl::test {

struct FakeClock::State {
  struct Sleeper {
    Clock::Instant deadline;
    // Taken from next_seq at sleep time, so among equal deadlines the earlier sleeper wakes first.
    std::uint64_t seq = 0;
    std::thread::id thread;
    bool woken = false;
  };

  mutable std::mutex m;
  mutable std::condition_variable_any cv;
  Clock::Instant base = Clock::Instant{} + std::chrono::hours(24 * 365);
  Clock::Duration elapsed{0};
  std::int64_t unix_base = 0;
  std::vector<Sleeper*> sleepers;
  std::uint64_t next_seq = 0;
  // Threads woken by advance() that have not yet slept again or finished their task.
  std::set<std::thread::id> running;
  // Threads that went to sleep since the latest wake-up.
  std::set<std::thread::id> slept_since_wake;
  std::chrono::milliseconds settle_timeout{10'000};
  bool closed = false;

  Clock::Instant now() const { return base + elapsed; }

  // A woken thread has settled when it is back asleep or done, or when it waits on work that
  // another thread has taken over and put to sleep here.
  bool settled() const {
    // A thread left in running is settled only if some other thread has slept since the wake; a
    // thread that sleeps again leaves running itself, and an empty running set is settled at once.
    return std::all_of(running.begin(), running.end(), [&](std::thread::id r) {
      return std::any_of(slept_since_wake.begin(), slept_since_wake.end(),
                         [&](std::thread::id s) { return s != r; });
    });
  }
};

FakeClock::FakeClock(std::int64_t start_unix) : state_(std::make_shared<State>()) {
  state_->unix_base = start_unix;
}

FakeClock::~FakeClock() {
  std::lock_guard lock(state_->m);
  state_->closed = true;
  state_->cv.notify_all();
}

std::int64_t FakeClock::now_unix() const {
  std::lock_guard lock(state_->m);
  return state_->unix_base +
         std::chrono::duration_cast<std::chrono::seconds>(state_->elapsed).count();
}

Clock::Instant FakeClock::now_monotonic() const {
  std::lock_guard lock(state_->m);
  return state_->now();
}

Clock::Duration FakeClock::elapsed() const {
  std::lock_guard lock(state_->m);
  return state_->elapsed;
}

bool FakeClock::wait_until(Instant deadline, std::stop_token stop) {
  const std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->m);
  if (deadline <= state->now()) return !stop.stop_requested();
  const std::thread::id me = std::this_thread::get_id();
  std::weak_ptr<State> weak = state;
  // When this thread's runtime task ends it leaves running, so advance() stops waiting on it; the
  // weak_ptr makes the hook do nothing once State is gone.
  set_task_end_hook([weak, me] {
    if (auto s = weak.lock()) {
      std::lock_guard hook_lock(s->m);
      s->running.erase(me);
      s->cv.notify_all();
    }
  });
  // The Sleeper lives on this stack frame; its pointer is removed by advance() before woken is
  // set, or by this function on stop or close.
  State::Sleeper sleeper{deadline, state->next_seq++, me};
  state->sleepers.push_back(&sleeper);
  state->running.erase(me);
  state->slept_since_wake.insert(me);
  state->cv.notify_all();
  // The stop_token wait gives false on a stop request; requiring sleeper.woken as well makes a
  // close return false too.
  const bool woken =
      state->cv.wait(lock, stop, [&] { return sleeper.woken || state->closed; }) && sleeper.woken;
  if (!woken) {
    std::erase(state->sleepers, &sleeper);
    state->cv.notify_all();
  }
  return woken;
}

void FakeClock::advance(Duration by) {
  const std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->m);
  const Clock::Duration target = state->elapsed + by;
  for (;;) {
    auto next = std::min_element(state->sleepers.begin(), state->sleepers.end(),
                                 [](const State::Sleeper* a, const State::Sleeper* b) {
                                   return a->deadline != b->deadline ? a->deadline < b->deadline
                                                                     : a->seq < b->seq;
                                 });
    // Stop when nobody sleeps or the earliest deadline is past the target; from 0, advance(1 s)
    // over a 300 ms loop wakes at 300, 600 and 900 ms and leaves the 1200 ms sleeper.
    if (next == state->sleepers.end() || (*next)->deadline - state->base > target) break;
    State::Sleeper* due = *next;
    state->sleepers.erase(next);
    state->elapsed = std::max(state->elapsed, due->deadline - state->base);
    due->woken = true;
    state->running.insert(due->thread);
    // Only sleeps after this wake count toward settling it.
    state->slept_since_wake.clear();
    state->cv.notify_all();
    // Bounded, so a thread that never settles delays each wake by at most settle_timeout.
    state->cv.wait_for(lock, state->settle_timeout, [&] { return state->settled(); });
  }
  state->elapsed = std::max(state->elapsed, target);
  state->cv.notify_all();
}

void FakeClock::set_unix(std::int64_t unix_seconds) {
  std::lock_guard lock(state_->m);
  // Rebased on elapsed seconds: with 90 s elapsed, set_unix(1000) stores 910 and now_unix() reads
  // 1000.
  state_->unix_base =
      unix_seconds - std::chrono::duration_cast<std::chrono::seconds>(state_->elapsed).count();
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(state_->m);
  return state_->sleepers.size();
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->m);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->sleepers.size() >= count; });
}

void FakeClock::set_settle_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(state_->m);
  state_->settle_timeout = timeout;
}

}  // namespace hl::test
