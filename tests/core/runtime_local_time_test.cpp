#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/clock.h"

// The local-time keys under POSIX time-zone rules in TZ (Windows takes the zone from the system's
// settings instead, so this file is not part of the Windows build).

namespace hl {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz);
  }
  ~ScopedTz() {
    if (old_) {
      set(old_->c_str());
    } else {
      unsetenv("TZ");
    }
  }
  void set(const char* tz) { setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> old_;
};

struct LocalRow {
  const char* tz;
  std::int64_t unix;
  const char* day;
  const char* hhmm;
  const char* minute_key;
  int weekday;
};

TEST(LocalTime, KeysFollowTheLocalZoneAndItsChanges) {
  ScopedTz scoped("UTC0");
  // 1700000000 is 2023-11-14 22:13:20 UTC, a Tuesday.
  const LocalRow rows[] = {
      {"UTC0", 1'700'000'000, "2023-11-14", "22:13", "2023-11-14 22:13", 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'000'000, "2023-11-14", "23:13", "2023-11-14 23:13", 1},
      // An hour later it is past local midnight: the next day, a Wednesday.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'003'600, "2023-11-15", "00:13", "2023-11-15 00:13", 2},
      {"EST5EDT,M3.2.0,M11.1.0", 1'700'000'000, "2023-11-14", "17:13", "2023-11-14 17:13", 1},
      // Summer time applies in July.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1'689'000'000, "2023-07-10", "16:40", "2023-07-10 16:40", 0},
      {"UTC0", 0, "1970-01-01", "00:00", "1970-01-01 00:00", 3},
      {"UTC0", -1, "1969-12-31", "23:59", "1969-12-31 23:59", 2},
  };
  for (const auto& row : rows) {
    scoped.set(row.tz);
    EXPECT_EQ(local_day_key(row.unix), row.day) << row.tz << " " << row.unix;
    EXPECT_EQ(local_hhmm(row.unix), row.hhmm) << row.tz << " " << row.unix;
    EXPECT_EQ(local_minute_key(row.unix), row.minute_key) << row.tz << " " << row.unix;
    EXPECT_EQ(local_weekday(row.unix), row.weekday) << row.tz << " " << row.unix;
  }
}

TEST(LocalTime, ExtremeTimesAreClampedToFourDigitYears) {
  ScopedTz scoped("UTC0");
  EXPECT_EQ(local_day_key(std::numeric_limits<std::int64_t>::max()), "9999-12-31");
  EXPECT_EQ(local_day_key(std::numeric_limits<std::int64_t>::min()), "0001-01-01");
}

}  // namespace
}  // namespace hl
