// The command bridge as the shell receives it: any text the page posts, then each argument read
// the ways the command table reads them (texts, optional texts, text lists, counts, the settings
// record) over the parsed value. Besides the sanitizers' faults: the reply envelopes the shell
// wraps around any result or text are JSON the page can unwrap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/state/state_json.h"
#include "fuzz_check.h"
#include "shell/bridge_protocol.h"

namespace {

template <class T>
void read_as(const nlohmann::json& value, bool secret) {
  hl::json::Cursor cursor(value);
  cursor.set_value_secret(secret);
  T out{};
  if (!hl::json::Codec<T>::read(cursor, out)) {
    (void)cursor.error().message;
    return;
  }
  // What was read writes as the result of a command would.
  (void)hl::json::to_string(out);
}

void check_envelope(const std::string& envelope, std::string_view key) {
  const auto parsed = nlohmann::json::parse(envelope, nullptr, false);
  HL_FUZZ_CHECK(parsed.is_object() && parsed.size() == 1 && parsed.contains(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  check_envelope(hl::rejected_text_envelope(message), "error");
  const auto call = hl::parse_bridge_call(message);
  if (!call) return 0;
  const std::string args = call->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  check_envelope(hl::resolved_envelope(args), "ok");
  check_envelope(hl::rejected_envelope(args), "error");
  check_envelope(hl::rejected_text_envelope(call->command), "error");
  if (!call->args.is_object()) return 0;
  for (const auto& [key, value] : call->args.items()) {
    const bool secret = key.find("password") != std::string::npos;
    read_as<std::string>(value, secret);
    read_as<std::optional<std::string>>(value, secret);
    read_as<std::vector<std::string>>(value, secret);
    read_as<std::uint64_t>(value, secret);
    read_as<hl::AppSettings>(value, secret);
  }
  return 0;
}
