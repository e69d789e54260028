#pragma once
// Records made only for the interface's command results.

#include <cstdint>
#include <string>

#include "core/state/records.h"

namespace hl {

// One row of the session history result.
struct SessionHistoryEntry {
  std::string id;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::int64_t seconds = 0;  // ended_at - started_at, never negative
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::string server;
  std::string country_code;
  std::string protocol;

  friend bool operator==(const SessionHistoryEntry&, const SessionHistoryEntry&) = default;
};

SessionHistoryEntry session_history_entry(const SessionRecord& record);

// Traffic totals in bytes (received plus sent) and today's session count.
struct UsageSummary {
  std::uint64_t today_bytes = 0;
  std::uint64_t week_bytes = 0;
  std::uint64_t month_bytes = 0;
  std::uint64_t connection_count = 0;

  friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

}  // namespace hl
