// The catalogue refresh, the stored profiles, and what the client remembers of past traffic:
// the usage summary, the session history and the recent connections.

#include "commands/history_commands.h"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/state_ops.h"
#include "commands/commands.h"
#include "core/runtime/clock.h"
#include "core/text.h"

namespace hl::commands {

namespace {

using std::chrono::sys_days;

// Saturates instead of wrapping: `a` is checked against max - b first, so max() plus 1 gives
// max(), not 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A day key "%Y-%m-%d" as a calendar day; none for anything else.
std::optional<sys_days> read_day_key(std::string_view key) {
  // With no first '-', `second` is npos too, so a key with fewer than two dashes is refused on the
  // next line.
  const std::size_t first = key.find('-');
  const std::size_t second = first == std::string_view::npos ? first : key.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto year = parse_u32_decimal(key.substr(0, first));
  auto month = parse_u32_decimal(key.substr(first + 1, second - first - 1));
  auto day = parse_u32_decimal(key.substr(second + 1));
  // The failed-parse tests come first in the `||`, so the indexing only reaches fields that parsed
  // and so are not empty. The '+' tests refuse a sign that the number parser would take.
  if (!year || !month || !day || key.front() == '+' || key[first + 1] == '+' ||
      key[second + 1] == '+' || *year > 9999 || *month > 12 || *day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // ok() refuses days past the month's end, such as day 31 of month 4 or day 29 of month 2 in a
  // common year.
  if (!date.ok()) return std::nullopt;
  return sys_days(date);
}

}  // namespace

UsageSummary summarize_usage(const AppState& state, std::int64_t now_unix) {
  // The key and the local date both come from the same `now_unix`, so the day and week tests
  // agree. The first seven characters of the "%Y-%m-%d" key are the year-month prefix.
  const std::string today = local_day_key(now_unix);
  const std::string month = today.substr(0, 7);
  const LocalTime local = local_time(now_unix);
  const sys_days today_date = sys_days(std::chrono::year_month_day{
      std::chrono::year(local.year), std::chrono::month(static_cast<unsigned>(local.month)),
      std::chrono::day(static_cast<unsigned>(local.day))});
  // Calendar days, not 6 × 24 hours: a change of the clocks inside the week moves nothing (D27).
  const sys_days week_start = today_date - std::chrono::days(6);

  UsageSummary summary;
  for (const auto& [key, totals] : state.daily_usage) {
    const std::uint64_t total = saturating_add(totals.rx_bytes, totals.tx_bytes);
    if (key == today) summary.today_bytes = total;
    // Both ends are inclusive: week_start through today_date is seven days. Keys after today are
    // left out, and unreadable keys count for no week.
    if (auto date = read_day_key(key); date && *date >= week_start && *date <= today_date) {
      summary.week_bytes = saturating_add(summary.week_bytes, total);
    }
    // The month test is a text prefix, so it counts a key even when read_day_key refuses it.
    if (key.starts_with(month)) summary.month_bytes = saturating_add(summary.month_bytes, total);
  }
  for (const SessionRecord& session : state.session_history) {
    // A session counts by the local day it started, not the day it ended.
    if (local_day_key(session.started_at) == today) ++summary.connection_count;
  }
  return summary;
}

Result<std::size_t> refresh_catalog(const CommandEnv& env) {
  // A failed sync returns its error before the notification, so the notice appears only with a
  // real count.
  HL_TRY(std::size_t count, sync_server_catalog(env.ctx));
  push_notification(env.ctx, "success", "Server list ready",
                    std::to_string(count) + " locations are ready to connect.");
  return count;
}

Result<std::vector<StoredProfile>> list_profiles(const CommandEnv& env) {
  return read_profiles(env.ctx);
}

Result<UsageSummary> usage_summary(const CommandEnv& env) {
  // The state lock is held through the whole summary, so every total is read from one consistent
  // state.
  auto state = env.ctx->state.lock();
  return summarize_usage(*state, env.ctx->clock.now_unix());
}

Result<std::vector<SessionHistoryEntry>> session_history(const CommandEnv& env) {
  auto state = env.ctx->state.lock();
  std::vector<SessionHistoryEntry> entries;
  entries.reserve(state->session_history.size());
  for (const SessionRecord& record : state->session_history)
    entries.push_back(session_history_entry(record));
  return entries;
}

Result<std::vector<RecentConnection>> recent_connections(const CommandEnv& env) {
  // The list is copied out while the temporary lock lives; the lock is released at the end of the
  // statement.
  return env.ctx->state.lock()->recent_connections;
}

}  // namespace hl::commands
