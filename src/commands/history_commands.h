#pragma once
// The traffic totals of the usage summary, on the local calendar.

#include <cstdint>

#include "core/state/records.h"
#include "core/state/views.h"

namespace hl::commands {

// Today's, the week's (today and the six calendar days before it, D27) and the month's traffic
// from the daily totals, and the sessions that started today, all by the local calendar at
// `now_unix`. Sums stop at the largest value instead of wrapping.
UsageSummary summarize_usage(const AppState& state, std::int64_t now_unix);

}  // namespace hl::commands
