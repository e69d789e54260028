#pragma once
// A fixed-period ticker. The first tick is due when the interval is made, so the first tick()
// returns at once; each later tick is due one period after the previous due time, not after the
// moment the caller came back. Ticks that fell due while the caller was busy are therefore
// delivered one after another without waiting (a burst), none skipped.

#include <stop_token>

#include "core/runtime/clock.h"

namespace hl {

class Interval {
 public:
  Interval(Clock& clock, Clock::Duration period);

  // Waits for the next due tick and returns true, or false when `stop` is requested first.
  bool tick(std::stop_token stop = {});

  // When the next tick is due.
  Clock::Instant next_due() const { return next_; }
  Clock::Duration period() const { return period_; }

 private:
  Clock& clock_;
  Clock::Duration period_;
  Clock::Instant next_;
};

}  // namespace hl
