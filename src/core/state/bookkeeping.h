#pragma once
// The bounded histories of the state. Each operation works on a state the caller has locked and
// keeps its list ordered, free of duplicates and within bounds; none locks, saves or fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/records.h"

namespace hl {

inline constexpr std::size_t kMaxNotifications = 100;
inline constexpr std::size_t kMaxSessionHistory = 50;
inline constexpr std::size_t kMaxDailyUsageDays = 60;
inline constexpr std::size_t kMaxRecentConnections = 3;

// Adds an unread notification at the front, stamped with the system clock's time, and returns a
// copy.
Notification insert_notification(AppState& state, std::string_view kind, std::string_view title,
                                 std::string_view message);
// The same with the creation time given (Unix seconds), for callers that run on a Clock.
Notification insert_notification(AppState& state, std::string_view kind, std::string_view title,
                                 std::string_view message, std::int64_t created_at);

// Adds a finished session at the front, replacing every entry with the same id.
void push_session_record(AppState& state, SessionRecord record);

// Adds traffic to a day ("%Y-%m-%d"); the counters stop at the largest value instead of wrapping.
void add_daily_usage(AppState& state, const std::string& day, std::uint64_t rx_bytes,
                     std::uint64_t tx_bytes);

// Keeps the 60 greatest day keys (byte order), that is the newest days.
void prune_daily_usage(AppState& state);

// Adds a recent connection at the front, replacing the entry of the same profile.
void push_recent_connection(AppState& state, RecentConnection connection);

// "7:5" with blanks around it gives "07:05"; anything that is not an hour 0-23 and a minute 0-59
// gives nothing.
std::optional<std::string> normalize_schedule_time(std::string_view text);

}  // namespace hl
