/*
 * Turns a stored session into the history row the interface shows: it copies the fields and adds
 * the length in seconds.
 */
#include "core/state/views.h"

#include <limits>

namespace hl {

SessionHistoryEntry session_history_entry(const SessionRecord& record) {
  SessionHistoryEntry entry;
  entry.id = record.id;
  entry.started_at = record.started_at;
  entry.ended_at = record.ended_at;
  // Two arbitrary stored times can lie further apart than a signed 64-bit count holds.
  if (record.ended_at > record.started_at) {
    const std::uint64_t length =
        static_cast<std::uint64_t>(record.ended_at) - static_cast<std::uint64_t>(record.started_at);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    entry.seconds = static_cast<std::int64_t>(length > kMax ? kMax : length);
  }
  entry.rx_bytes = record.rx_bytes;
  entry.tx_bytes = record.tx_bytes;
  entry.server = record.server;
  entry.country_code = record.country_code;
  entry.protocol = record.protocol;
  return entry;
}

}  // namespace hl
