// The usage summary on the local calendar: today, the week of seven calendar days, the month and
// today's sessions, across midnight, week, month and clock-change boundaries.

#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/local_zone.h"

namespace hl::commands {
namespace {

class Usage : public ::testing::Test {};

SessionRecord started(std::int64_t at) {
  SessionRecord record;
  record.id = "p-" + std::to_string(at);
  record.started_at = at;
  record.ended_at = at + 60;
  return record;
}

TEST_F(Usage, DaysWeeksMonthsAndSessionsFollowTheLocalCalendar) {
  struct Row {
    const char* name;
    test::TestZone zone;
    std::int64_t now;                                       // Unix seconds
    std::vector<std::pair<std::string, UsageTotals>> days;  // day key and traffic
    std::vector<std::int64_t> session_starts;
    UsageSummary expected;
  };
  // 2025-03-03 is a Monday; 2025-03-30 01:00 UTC the clocks go forward in Europe.
  const std::vector<Row> rows = {
      {"today, six days ago and seven days ago",
       test::kUtc,
       1741046400,  // 2025-03-04 00:00 UTC
       {{"2025-03-04", {1, 2}}, {"2025-02-26", {10, 20}}, {"2025-02-25", {100, 200}}},
       {},
       {3, 33, 3, 0}},
      {"first of the month: the week reaches back, the month does not",
       test::kUtc,
       1740787200,  // 2025-03-01 00:00 UTC
       {{"2025-03-01", {5, 0}}, {"2025-02-28", {7, 0}}, {"2025-02-23", {9, 0}}},
       {},
       {5, 21, 5, 0}},
      {"the calendar, not 144 hours, across the change of the clocks",
       test::kBerlin2025,
       1743372000,  // 2025-03-31 00:00 in Berlin (22:00 UTC the day before)
       {{"2025-03-25", {1, 0}}, {"2025-03-24", {2, 0}}},
       {},
       {0, 1, 3, 0}},
      {"keys that are not dates count only by their prefix",
       test::kUtc,
       1741046400,
       {{"2025-03-04x", {1, 0}}, {"2025-03-32", {2, 0}}, {"garbage", {4, 0}}, {"2025-3-2", {8, 0}}},
       {},
       {0, 8, 3, 0}},
      {"a day's sum stops at the largest value",
       test::kUtc,
       1741046400,
       {{"2025-03-04", {std::numeric_limits<std::uint64_t>::max(), 5}}, {"2025-03-03", {1, 0}}},
       {},
       {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(), 0}},
      {"sessions count on the local day they started",
       test::kTokyo,
       1741014000,  // 2025-03-04 00:00 in Tokyo
       {},
       {1741013999, 1741014000, 1741100399, 1741100400},
       {0, 0, 0, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::ScopedZone zone(row.zone);
    AppState state;
    for (const auto& [key, totals] : row.days)
      state.daily_usage[key] = totals;
    for (std::int64_t at : row.session_starts)
      state.session_history.push_back(started(at));
    EXPECT_EQ(summarize_usage(state, row.now), row.expected);
  }
}

}  // namespace
}  // namespace hl::commands
