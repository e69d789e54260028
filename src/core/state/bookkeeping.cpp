/*
 * Keeps the state's histories newest first and bounded: each insert goes to the front and the tail
 * past the bound is cut, and the session and recent-connection pushes first drop entries with the
 * same key. Daily usage is a byte-ordered map trimmed from its front after changes. The
 * notification counter advances with each insert, and the schedule normaliser turns loose input
 * into a fixed "HH:MM".
 */
#include "core/state/bookkeeping.h"

#include <algorithm>
#include <limits>

#include "core/runtime/clock.h"
#include "core/text.h"

namespace hl {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Testing b against the room left above a avoids computing an overflowing sum; for example a = max
// - 5 and b = 10 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kU64Max - a ? kU64Max : a + b;
}

template <typename T>
void truncate_to(std::vector<T>& list, std::size_t bound) {
  // A list at or under the bound is left alone; five entries with bound 3 keep the first three,
  // which are the newest.
  if (list.size() > bound)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(bound), list.end());
}

// Correct only for 0 to 99, which the hour and minute range checks guarantee.
void append_two_digits(std::string& out, std::uint32_t value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

Notification insert_notification(AppState& state, std::string_view kind, std::string_view title,
                                 std::string_view message) {
  return insert_notification(state, kind, title, message, system_clock().now_unix());
}

Notification insert_notification(AppState& state, std::string_view kind, std::string_view title,
                                 std::string_view message, std::int64_t created_at) {
  Notification notification;
  // The id is the counter's current value, so a state from default_app_state hands out 0 first and
  // a loaded "{}" hands out 1.
  notification.id = state.next_notification_id;
  // The counter sticks at the largest value: later notifications share that id rather than wrap
  // around to ids that may still be listed.
  if (state.next_notification_id != kU64Max) ++state.next_notification_id;
  notification.kind = std::string(kind);
  notification.title = std::string(title);
  notification.message = std::string(message);
  notification.created_at = created_at;
  notification.read = false;
  state.notifications.insert(state.notifications.begin(), notification);
  truncate_to(state.notifications, kMaxNotifications);
  return notification;
}

void push_session_record(AppState& state, SessionRecord record) {
  // Every stored entry with this id is removed, so ids stay unique even if the history already
  // held duplicates.
  std::erase_if(state.session_history,
                [&](const SessionRecord& stored) { return stored.id == record.id; });
  state.session_history.insert(state.session_history.begin(), std::move(record));
  truncate_to(state.session_history, kMaxSessionHistory);
  // Daily usage is trimmed here too, so a push leaves both lists within their limits.
  prune_daily_usage(state);
}

void add_daily_usage(AppState& state, const std::string& day, std::uint64_t rx_bytes,
                     std::uint64_t tx_bytes) {
  // operator[] creates zeroed totals for a day not yet present, so a day's first traffic starts
  // from 0.
  UsageTotals& totals = state.daily_usage[day];
  totals.rx_bytes = saturating_add(totals.rx_bytes, rx_bytes);
  totals.tx_bytes = saturating_add(totals.tx_bytes, tx_bytes);
  prune_daily_usage(state);
}

void prune_daily_usage(AppState& state) {
  // The map is ordered by key bytes, so the oldest days are at the front.
  while (state.daily_usage.size() > kMaxDailyUsageDays) {
    // With "%Y-%m-%d" keys, byte order is date order, so 61 days lose only the earliest.
    state.daily_usage.erase(state.daily_usage.begin());
  }
}

void push_recent_connection(AppState& state, RecentConnection connection) {
  // Matching on profile_id only moves a reconnected profile to the front with its new fields, so
  // at most three distinct profiles stay.
  std::erase_if(state.recent_connections, [&](const RecentConnection& stored) {
    return stored.profile_id == connection.profile_id;
  });
  state.recent_connections.insert(state.recent_connections.begin(), std::move(connection));
  truncate_to(state.recent_connections, kMaxRecentConnections);
}

std::optional<std::string> normalize_schedule_time(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_u32_decimal(trimmed.substr(0, colon));
  const auto minute = parse_u32_decimal(trimmed.substr(colon + 1));
  // For example "23:59" passes, while "24:00" and "7:60" give nothing.
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  std::string out;
  append_two_digits(out, *hour);
  out += ':';
  append_two_digits(out, *minute);
  return out;
}

}  // namespace hl
