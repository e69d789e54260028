/*
 * Shared helpers for both engine-host backends: writing and reading the engine record as "<pid>
 * <started>", capping captured output, and wording the failure of a waited run that hit its limit.
 */
#include "privileged/engine_host.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace hl {

std::string format_engine_record(const EngineRecord& record) {
  return std::to_string(record.pid) + " " + std::to_string(record.started) + "\n";
}

std::optional<EngineRecord> parse_engine_record(std::string_view text) {
  text = trim_unicode(text);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto pid = parse_u32_decimal(text.substr(0, blank));
  const std::string_view started_text = text.substr(blank + 1);
  std::uint64_t started = 0;
  const auto [end, error] =
      std::from_chars(started_text.data(), started_text.data() + started_text.size(), started);
  // from_chars must consume all of the rest, so "12 34 5" fails; a PID of 0 is refused too.
  if (!pid || *pid == 0 || started_text.empty() || error != std::errc() ||
      end != started_text.data() + started_text.size()) {
    return std::nullopt;
  }
  return EngineRecord{*pid, started};
}

void keep_captured(std::string& sink, std::string_view chunk) {
  // Takes only the room left: with 10 bytes free, a 100-byte chunk adds 10; min keeps a full sink
  // from underflowing.
  sink.append(chunk.substr(0, kMaxCapturedBytes - std::min(kMaxCapturedBytes, sink.size())));
}

std::string waited_run_too_long(std::string_view engine, std::chrono::milliseconds limit) {
  // Rounded up, so 1500 ms reads "2 s".
  return std::string(engine) + " ran longer than " +
         std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
         " s and was stopped";
}

}  // namespace hl
