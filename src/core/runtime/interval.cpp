/*
 * tick() sleeps only while next_ is still ahead, then moves next_ one period on, whatever the
 * current time.
 */
#include "core/runtime/interval.h"

#include <stdexcept>
#include <utility>

namespace hl {

Interval::Interval(Clock& clock, Clock::Duration period)
    : clock_(clock), period_(period), next_(clock.now_monotonic()) {
  if (period <= Clock::Duration::zero()) throw std::invalid_argument("interval period must be > 0");
}

bool Interval::tick(std::stop_token stop) {
  if (stop.stop_requested()) return false;
  // False only when stop ends the sleep.
  if (clock_.now_monotonic() < next_ && !clock_.sleep_until(next_, std::move(stop))) return false;
  next_ += period_;
  return true;
}

}  // namespace hl
