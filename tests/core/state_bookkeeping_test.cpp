/*
 * Tests the helpers that keep AppState's lists bounded and in order. Notifications stop at 100,
 * newest first, with an id counter that saturates. Session history stops at 50, and the newest
 * record for an id replaces every older one. Daily usage keeps the sixty byte-wise greatest day
 * keys and sums saturate. Recent connections stay at three. Schedule-time normalization and a
 * session entry's clamped duration are tested too. Each test builds a fresh AppState, calls one
 * helper and checks the containers, using session and day_key for records and ordered keys.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/runtime/clock.h"
#include "core/state/bookkeeping.h"
#include "core/state/views.h"

namespace hl {
namespace {

// The highest counter or byte total; the tests use it to check that ids and sums stop there
// instead of wrapping to zero.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Builds a record whose end lies ten seconds after its start, with server and protocol fixed, so
// records differ only in the id and start time that the duplicate and bound tests read.
SessionRecord session(std::string id, std::int64_t started_at = 0) {
  SessionRecord record;
  record.id = std::move(id);
  record.started_at = started_at;
  record.ended_at = started_at + 10;
  record.server = "srv";
  record.protocol = "openvpn";
  return record;
}

// Keys are zero-padded, so their byte order matches index order, which the pruning tests rely on;
// valid only for indexes below 120, the days of the four listed months.
std::string day_key(int index) {
  // 2025-01-01 .. 2025-03-xx, all valid and in byte order.
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30};
  int month = 0;
  // Each pass subtracts a whole month. For example, index 40 skips January's 31 days and leaves 9
  // in month 1, giving 2025-02-10.
  while (index >= kDaysInMonth[month])
    index -= kDaysInMonth[month++];
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "2025-%02d-%02d", month + 1, index + 1);
  return buffer;
}

// Exactly 100 notifications go in first, with the oldest, t0, at the back. One more insert must
// keep the size, put the new one first and drop t0.
TEST(StateBookkeeping, NotificationsStayBoundedNewestFirst) {
  AppState state;
  for (int i = 0; i < 100; ++i)
    insert_notification(state, "info", "t" + std::to_string(i), "m", i);
  ASSERT_EQ(state.notifications.size(), 100u);
  EXPECT_EQ(state.notifications.back().title, "t0");
  const std::uint64_t next = state.next_notification_id;

  // The id comes from next_notification_id, which then advances by one; the given 777 must be
  // stored as created_at.
  const Notification added = insert_notification(state, "error", "new", "msg", 777);

  ASSERT_EQ(state.notifications.size(), 100u);
  EXPECT_EQ(state.notifications.front(), added);
  EXPECT_EQ(state.notifications.back().title, "t1");  // t0, the oldest, is gone
  EXPECT_EQ(added.id, next);
  EXPECT_EQ(state.next_notification_id, next + 1);
  EXPECT_EQ(added.kind, "error");
  EXPECT_EQ(added.message, "msg");
  EXPECT_EQ(added.created_at, 777);
  EXPECT_FALSE(added.read);
}

// At the maximum, each insert gets kU64Max as its id and the counter stays put, so two
// notifications share an id rather than the counter wrapping to zero.
TEST(StateBookkeeping, NotificationIdSaturates) {
  AppState state;
  state.next_notification_id = kU64Max;
  EXPECT_EQ(insert_notification(state, "info", "a", "b").id, kU64Max);
  EXPECT_EQ(insert_notification(state, "info", "a", "b").id, kU64Max);
  EXPECT_EQ(state.next_notification_id, kU64Max);
}

// The stamp is bracketed between two clock readings because the second can tick over during the
// call.
TEST(StateBookkeeping, NotificationStampsCurrentTime) {
  AppState state;
  const std::int64_t before = system_clock().now_unix();
  const Notification added = insert_notification(state, "info", "a", "b");
  EXPECT_GE(added.created_at, before);
  EXPECT_LE(added.created_at, system_clock().now_unix());
}

// Two stored records share the id dup. Pushing a third must remove both and put the new one first,
// with a and b in their old order: 4 + 1 - 2 gives 3.
TEST(StateBookkeeping, SessionHistoryRemovesEveryDuplicate) {
  AppState state;
  state.session_history = {session("a"), session("dup", 1), session("b"), session("dup", 2)};
  push_session_record(state, session("dup", 3));
  ASSERT_EQ(state.session_history.size(), 3u);
  EXPECT_EQ(state.session_history[0].id, "dup");
  EXPECT_EQ(state.session_history[0].started_at, 3);
  EXPECT_EQ(state.session_history[1].id, "a");
  EXPECT_EQ(state.session_history[2].id, "b");
}

// Fifty distinct ids fill the history; the last pushed is at the front, so s0 sits at the back.
TEST(StateBookkeeping, SessionHistoryBound) {
  AppState state;
  for (int i = 0; i < 50; ++i)
    push_session_record(state, session("s" + std::to_string(i)));
  ASSERT_EQ(state.session_history.size(), 50u);

  push_session_record(state, session("s10", 99));  // stored id: still 50, moved to front
  ASSERT_EQ(state.session_history.size(), 50u);
  EXPECT_EQ(state.session_history.front().started_at, 99);
  EXPECT_EQ(state.session_history.back().id, "s0");

  push_session_record(state, session("fresh"));  // new id: the oldest goes
  ASSERT_EQ(state.session_history.size(), 50u);
  EXPECT_EQ(state.session_history.front().id, "fresh");
  EXPECT_EQ(state.session_history.back().id, "s1");
}

// Sixty-one consecutive day keys are stored; pushing any session prunes the map to sixty, dropping
// day_key(0), the smallest key.
TEST(StateBookkeeping, PushingASessionPrunesDailyUsage) {
  AppState state;
  for (int i = 0; i < 61; ++i)
    state.daily_usage[day_key(i)] = {1, 1};
  push_session_record(state, session("x"));
  EXPECT_EQ(state.daily_usage.size(), 60u);
  EXPECT_FALSE(state.daily_usage.contains(day_key(0)));
}

// Each field is summed on its own, and a sum that would pass kU64Max stops there. For example,
// kU64Max - 1 plus 5 gives kU64Max while the tx of 3 is untouched.
TEST(StateBookkeeping, DailyUsageSumsSaturate) {
  struct Case {
    UsageTotals stored;
    std::uint64_t rx, tx;
    UsageTotals expected;
  };
  const Case cases[] = {
      {{0, 0}, 5, 7, {5, 7}},
      {{10, 20}, 1, 2, {11, 22}},
      {{kU64Max - 1, 3}, 5, 0, {kU64Max, 3}},
      {{4, kU64Max}, 0, 1, {4, kU64Max}},
      {{kU64Max, kU64Max}, kU64Max, kU64Max, {kU64Max, kU64Max}},
  };
  for (const Case& c : cases) {
    AppState state;
    state.daily_usage["2025-03-07"] = c.stored;
    add_daily_usage(state, "2025-03-07", c.rx, c.tx);
    EXPECT_EQ(state.daily_usage["2025-03-07"], c.expected) << c.stored.rx_bytes;
  }
  // A day with no entry starts from zero, so the first add stores the amounts as given.
  AppState state;
  add_daily_usage(state, "2025-03-08", 3, 4);
  EXPECT_EQ(state.daily_usage["2025-03-08"], (UsageTotals{3, 4}));
}

// Keys 1 to 60 fill the map. Pruning keeps the sixty greatest keys by byte order, not the sixty
// added last.
TEST(StateBookkeeping, DailyUsageKeepsTheSixtyGreatestKeys) {
  AppState state;
  for (int i = 1; i <= 60; ++i)
    state.daily_usage[day_key(i)] = {1, 1};

  add_daily_usage(state, day_key(61), 1, 1);  // a later day pushes out the earliest
  EXPECT_EQ(state.daily_usage.size(), 60u);
  EXPECT_FALSE(state.daily_usage.contains(day_key(1)));
  EXPECT_TRUE(state.daily_usage.contains(day_key(61)));

  add_daily_usage(state, day_key(0), 1, 1);  // earlier than all: removed again at once
  EXPECT_EQ(state.daily_usage.size(), 60u);
  EXPECT_FALSE(state.daily_usage.contains(day_key(0)));

  add_daily_usage(state, "not a date", 1, 1);  // sorts after digits by its bytes, so it stays
  EXPECT_TRUE(state.daily_usage.contains("not a date"));
  // Adding the non-date key made 61 entries, so the smallest left, day_key(2), is the one removed.
  EXPECT_FALSE(state.daily_usage.contains(day_key(2)));
}

// Fifty-nine dates plus the high-byte key make 60, and adding "0000" makes 61, so the smallest key
// must go. Comparing bytes as signed chars would put the high-byte key first and drop it instead.
TEST(StateBookkeeping, DailyUsageOrdersKeysAsUnsignedBytes) {
  AppState state;
  for (int i = 0; i < 59; ++i)
    state.daily_usage[day_key(i + 1)] = {};
  state.daily_usage["\xC3\xA9t\xC3\xA9"] = {};  // a high byte sorts after every ASCII key
  add_daily_usage(state, "0000", 0, 0);
  EXPECT_TRUE(state.daily_usage.contains("\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(state.daily_usage.contains("0000"));
}

// Pushed a, b, c leave c first. Re-pushing a replaces its entry with the new details and moves it
// to the front without growing the list. A new id, d, then drops the oldest, b.
TEST(StateBookkeeping, RecentConnectionsMoveToFrontAndStayAtThree) {
  AppState state;
  for (const char* id : {"a", "b", "c"})
    push_recent_connection(state, {id, "old", "DE", 1});
  push_recent_connection(state, {"a", "new", "FR", 2});
  ASSERT_EQ(state.recent_connections.size(), 3u);
  EXPECT_EQ(state.recent_connections[0], (RecentConnection{"a", "new", "FR", 2}));
  EXPECT_EQ(state.recent_connections[1].profile_id, "c");
  EXPECT_EQ(state.recent_connections[2].profile_id, "b");

  push_recent_connection(state, {"d", "s", "NL", 3});
  ASSERT_EQ(state.recent_connections.size(), 3u);
  EXPECT_EQ(state.recent_connections[0].profile_id, "d");
  EXPECT_EQ(state.recent_connections[2].profile_id, "c");
}

// Expected rules: blanks around the text are trimmed. Each part may carry one leading plus and any
// number of leading zeros. The hour must be 0..23 and the minute 0..59, and both come out as two
// digits. Inner blanks, a missing part, a third part, a bare sign, a minus or a value past 32 bits
// give nothing.
TEST(StateBookkeeping, NormalizeScheduleTime) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"07:05", "07:05"},
      {" 7:5 \t", "07:05"},
      {"\xE2\x80\x83"
       "7:5\xC2\xA0",
       "07:05"},  // Unicode blanks trimmed too
      {"+7:05", "07:05"},
      {"007:05", "07:05"},
      {"7:+5", "07:05"},
      {"0:0", "00:00"},
      {"23:59", "23:59"},
      {"00000000000000000023:00000000000059", "23:59"},
      {"24:00", std::nullopt},
      {"7:60", std::nullopt},
      {"7", std::nullopt},
      {"7:", std::nullopt},
      {":05", std::nullopt},
      {"07:05:00", std::nullopt},
      {"7 :05", std::nullopt},
      {"7: 05", std::nullopt},
      {"-1:05", std::nullopt},
      {"+:05", std::nullopt},
      {"-:05", std::nullopt},
      {"++7:05", std::nullopt},
      {"7a:05", std::nullopt},
      {"4294967296:00", std::nullopt},  // beyond the 32-bit range
      {"4294967295:00", std::nullopt},  // within range but not an hour
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_schedule_time(c.input), c.expected) << "input: \"" << c.input << '"';
  }
}

// Seconds are ended_at minus started_at, floored at zero when the end comes first. For kMin to
// kMax the true difference exceeds int64, and the expected result is kMax rather than a wrapped
// value.
TEST(StateViews, SessionHistoryEntrySeconds) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t started_at, ended_at, seconds;
  };
  const Case cases[] = {
      {1000, 1090, 90}, {1000, 1000, 0}, {1000, 900, 0}, {-5, 5, 10}, {kMin, kMax, kMax},
  };
  for (const Case& c : cases) {
    SessionRecord record = session("id");
    record.started_at = c.started_at;
    record.ended_at = c.ended_at;
    const SessionHistoryEntry entry = session_history_entry(record);
    EXPECT_EQ(entry.seconds, c.seconds) << c.started_at << " " << c.ended_at;
    EXPECT_EQ(entry.started_at, c.started_at);
    EXPECT_EQ(entry.ended_at, c.ended_at);
  }
}

}  // namespace
}  // namespace hl
