// The pure rules of the connection flows: which subscription connects, when it has expired, the
// label of a location, what the status shows of a public-address lookup, and when the schedule is
// due.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/clock.h"
#include "services/connection/connect.h"
#include "services/connection/public_ip.h"
#include "services/connection/schedule.h"
#include "support/local_zone.h"

namespace hl {
namespace {

// Builds a subscription row with only the id and status set; in the cases below, rows with status
// 1 are the ones picked when there is no usable selection, while statuses 3 and 4 are passed over.
api::SubscriptionSummary row(std::uint64_t id, std::uint64_t status) {
  api::SubscriptionSummary r;
  r.id = id;
  r.status = status;
  return r;
}

TEST(PickConnectSubscription, SelectionFirstThenTheFirstActiveRow) {
  // Ids 1 to 4 with statuses 4, 1, 1, 3: with no selection, id 1 is skipped for its status and id
  // 2 wins over id 3 because it comes first.
  const std::vector<api::SubscriptionSummary> rows = {row(1, 4), row(2, 1), row(3, 1), row(4, 3)};
  struct Case {
    const char* name;
    std::vector<api::SubscriptionSummary> rows;
    std::optional<std::uint64_t> selected;
    std::optional<std::uint64_t> chosen;  // none: refused
  };
  // A selection found among the rows wins even with status 3 (id 4). A selection missing from the
  // rows (id 9) falls back to the first active row. With neither, the call is refused.
  const Case cases[] = {
      {"no selection: first active", rows, std::nullopt, 2},
      {"selection whatever its status", rows, 4, 4},
      {"selection not among the rows", rows, 9, 2},
      {"no active row, selection gone", {row(1, 4), row(4, 3)}, 9, std::nullopt},
      {"no rows", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = pick_connect_subscription(c.rows, c.selected);
    if (!c.chosen) {
      ASSERT_FALSE(picked.ok());
      // The refusal is compared as a whole error, message text included, so changing the wording
      // breaks this case.
      EXPECT_EQ(picked.error(), AppError::invalid_input("No active subscription was found. "
                                                        "Renew your plan to connect."));
      continue;
    }
    ASSERT_TRUE(picked.ok());
    EXPECT_EQ(picked->id, *c.chosen);
  }
}

TEST(SubscriptionExpiry, CalendarDateAsWrittenAgainstTheLocalDate) {
  // 2030-01-01 10:00:00 UTC, which is 2030-01-02 00:00 at UTC+14 (Kiritimati).
  const std::int64_t jan2_local = 1893492000;
  // Two hours (7200 s) after jan2_local, so 2030-01-01 12:00 UTC, still January 1 in UTC.
  const std::int64_t jan1_noon_utc = 1893499200;
  struct Case {
    const char* name;
    std::optional<std::string> expires_at;
    test::TestZone zone;
    std::int64_t now;
    bool expired;
  };
  // Expiry compares the calendar date written in the string with the local date of now.
  // "2030-01-01" seen on January 2 in Kiritimati has expired, while on January 1 in UTC it has
  // not. Absent, empty or unreadable values never count as expired, even when their date is long
  // past, as with 2020-02-30. The valid leap day 2028-02-29 does expire.
  const Case cases[] = {
      {"same day, earlier time", "2030-01-01T00:00:00Z", test::kUtc, jan1_noon_utc, false},
      {"the local date is the next day", "2030-01-01T00:00:00Z", test::kKiritimati, jan2_local,
       true},
      {"the date as written, not converted", "2030-01-01T23:00:00-05:00", test::kUtc, jan1_noon_utc,
       false},
      {"later day", "2030-01-02t00:00:00.5+14:00", test::kKiritimati, jan2_local, false},
      {"blank separator and fraction", "2029-12-31 23:59:59.999999Z", test::kUtc, jan1_noon_utc,
       true},
      {"absent", std::nullopt, test::kUtc, jan1_noon_utc, false},
      {"empty", "", test::kUtc, jan1_noon_utc, false},
      {"another format", "31.12.2020", test::kUtc, jan1_noon_utc, false},
      {"no offset", "2020-01-01T00:00:00", test::kUtc, jan1_noon_utc, false},
      {"no such day", "2020-02-30T00:00:00Z", test::kUtc, jan1_noon_utc, false},
      {"fraction without digits", "2020-01-01T00:00:00.Z", test::kUtc, jan1_noon_utc, false},
      {"offset without colon", "2020-01-01T00:00:00+0100", test::kUtc, jan1_noon_utc, false},
      {"leap day", "2028-02-29T00:00:00Z", test::kUtc, jan1_noon_utc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so each case computes its local date in its own zone.
    const test::ScopedZone zone(c.zone);
    EXPECT_EQ(subscription_expired(c.expires_at, c.now), c.expired);
  }
}

// The label joins city and country with ", ". With no country it shows the city alone. With no
// city it shows the profile name, even when a country is set.
TEST(ProfileLocationLabel, CityAndCountryElseName) {
  StoredProfile p;
  p.name = "Paris 1";
  p.city = "Paris";
  p.country_code = "FR";
  EXPECT_EQ(profile_location_label(p), "Paris, FR");
  p.country_code = "";
  EXPECT_EQ(profile_location_label(p), "Paris");
  p.city = "";
  p.country_code = "FR";
  EXPECT_EQ(profile_location_label(p), "Paris 1");
}

TEST(PublicIpView, AddressLocationAndProtection) {
  // Every built address carries the country "SE", so the view's fields come only from the address
  // and location.
  const auto ip = [](std::string address, std::string location = "Somewhere") {
    return std::optional<api::PublicIp>(
        api::PublicIp{std::move(address), std::move(location), "SE"});
  };
  struct Case {
    const char* name;
    std::optional<api::PublicIp> baseline;
    std::optional<api::PublicIp> current;
    PublicIpView view;
  };
  const Case cases[] = {
      {"nothing found", ip("1.1.1.1"), std::nullopt, {}},
      {"a new address", ip("1.1.1.1"), ip("2.2.2.2"), {"2.2.2.2", "Somewhere", true}},
      {"the same address", ip("1.1.1.1"), ip("1.1.1.1"), {"1.1.1.1", "Somewhere", false}},
      {"no baseline", std::nullopt, ip("2.2.2.2"), {"2.2.2.2", "Somewhere", false}},
      {"an empty baseline address", ip(""), ip("2.2.2.2"), {"2.2.2.2", "Somewhere", false}},
      {"an empty location", ip("1.1.1.1"), ip("2.2.2.2", ""), {"2.2.2.2", std::nullopt, true}},
      {"a longer address", ip("1.1.1.1"), ip("1.1.1.10"), {"1.1.1.10", "Somewhere", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(public_ip_view(c.baseline, c.current), c.view);
  }
}

TEST(ScheduleDue, WeekdayHourAndMinute) {
  AppSettings on;
  on.schedule_enabled = true;
  on.schedule_time = "07:30";
  // Bit 0 is Monday, matching weekday 0 in LocalTime.
  on.schedule_days = 0b0000001;  // Monday
  // Fields are year, month, day, hour, minute, second, weekday; 2025-03-03 is a Monday, and second
  // 59 is still inside the due minute.
  const LocalTime monday_0730{2025, 3, 3, 7, 30, 59, 0};
  struct Case {
    const char* name;
    AppSettings settings;
    LocalTime now;
    bool due;
  };
  // Copies the enabled settings and applies one change, so each case differs from `on` in a single
  // field.
  auto with = [&](auto change) {
    AppSettings s = on;
    change(s);
    return s;
  };
  LocalTime tuesday = monday_0730;
  tuesday.weekday = 1;
  LocalTime minute_later = monday_0730;
  minute_later.minute = 31;
  LocalTime hour_later = monday_0730;
  hour_later.hour = 8;
  // Only the exact hour and minute on a set weekday are due. Bit 0x80 lies above the seven day
  // bits and selects no day, while 0x7f selects all seven.
  const Case cases[] = {
      {"Monday 07:30:59", on, monday_0730, true},
      {"Tuesday", on, tuesday, false},
      {"a minute later", on, minute_later, false},
      {"an hour later", on, hour_later, false},
      {"disabled", with([](AppSettings& s) { s.schedule_enabled = false; }), monday_0730, false},
      {"no time", with([](AppSettings& s) { s.schedule_time.reset(); }), monday_0730, false},
      {"unreadable time", with([](AppSettings& s) { s.schedule_time = "7.30"; }), monday_0730,
       false},
      {"no days", with([](AppSettings& s) { s.schedule_days = 0; }), monday_0730, false},
      {"only the no-day bit", with([](AppSettings& s) { s.schedule_days = 0x80; }), monday_0730,
       false},
      {"every day", with([](AppSettings& s) { s.schedule_days = 0x7f; }), tuesday, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(schedule_due(c.settings, c.now), c.due);
  }
}

}  // namespace
}  // namespace hl
