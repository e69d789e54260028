// The strict JSON reader over any text: the state file, the session file and the service's
// replies all pass through it. Besides the sanitizers' faults: a value it reads whole is also
// skipped, its compact form reads back to the same value, and a state record it reads writes out
// to text that reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/state/state_json.h"
#include "fuzz_check.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  hl::json::JsonError error;
  T first{};
  if (!hl::json::parse_into(text, first, error)) return;
  const std::string written = hl::json::to_string(first);
  T second{};
  HL_FUZZ_CHECK(hl::json::parse_into(written, second, error));
  HL_FUZZ_CHECK(second == first);
  HL_FUZZ_CHECK(hl::json::to_string(second) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  hl::json::Reader reader(text);
  nlohmann::json value;
  const bool read = reader.read_value(value) && reader.finish();

  hl::json::Reader skipper(text);
  const bool skipped = skipper.skip_value() && skipper.finish();
  if (read) {
    HL_FUZZ_CHECK(skipped);
    const std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    hl::json::Reader again(compact);
    nlohmann::json reread;
    HL_FUZZ_CHECK(again.read_value(reread) && again.finish());
    HL_FUZZ_CHECK(reread == value);
  }

  round_trip<hl::AppState>(text);
  round_trip<hl::StoredSession>(text);
  return 0;
}
