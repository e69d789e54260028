#pragma once
// A local time zone for one test. Linux takes it from TZ with the system's zone rules; Windows
// takes its zone from the system's settings, so there the zone's fixed offset stands in through
// the local-time seam (set_local_offset).

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/runtime/clock.h"

namespace hl::test {

// A zone by its name in the zone database, and for the seam its offset east of UTC, with the one
// summer time the tests cross (the Unix times it begins and ends) where it has one.
struct TestZone {
  const char* tz;
  std::int64_t offset_east;
  std::int64_t summer_offset_east = 0;
  std::int64_t summer_begins = 0;
  std::int64_t summer_ends = 0;

  std::int64_t offset_at(std::int64_t unix_seconds) const {
    const bool summer = unix_seconds >= summer_begins && unix_seconds < summer_ends;
    return summer ? summer_offset_east : offset_east;
  }
};
inline constexpr TestZone kUtc{"UTC", 0};
inline constexpr TestZone kTokyo{"Asia/Tokyo", 9 * 3600};
inline constexpr TestZone kKiritimati{"Pacific/Kiritimati", 14 * 3600};
// Summer time from 2025-03-30 01:00 UTC to 2025-10-26 01:00 UTC.
inline constexpr TestZone kBerlin2025{"Europe/Berlin", 3600, 7200, 1743296400, 1761440400};

class ScopedZone {
 public:
  explicit ScopedZone(TestZone zone) {
#ifdef _WIN32
    set_local_offset([zone](std::int64_t unix_seconds) { return zone.offset_at(unix_seconds); });
#else
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone.tz, 1);
    ::tzset();
#endif
  }
  ~ScopedZone() {
#ifdef _WIN32
    set_local_offset({});
#else
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
#endif
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace hl::test
