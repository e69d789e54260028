/*
 * Holds both sides of the command bridge: the page script sends each call as JSON text,
 * parse_bridge_call reads that text back, and the envelope helpers wrap the shell's reply so the
 * script can resolve or reject from it.
 */
#include "shell/bridge_protocol.h"

namespace hl {

// The script resolves with envelope.ok when that key is present and otherwise throws
// envelope.error; the handler name it uses must match kBridgeHandlerName.
std::string_view bridge_page_script() {
  // Bound once: later changes to window.webkit cannot redirect the calls.
  return R"js((() => {
  const handler = window.webkit.messageHandlers.harrowlyne;
  const invoke = async (command, args) => {
    const message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    const envelope = JSON.parse(await handler.postMessage(message));
    if ('ok' in envelope) return envelope.ok;
    throw envelope.error;
  };
  Object.defineProperty(window, '__HARROWLYNE_IPC__', { value: Object.freeze({ invoke }) });
})();
)js";
}

std::optional<BridgeCall> parse_bridge_call(std::string_view message) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // bad JSON gives none.
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) return std::nullopt;
  BridgeCall call{command->get<std::string>(), nlohmann::json::object()};
  // A missing args stays an empty object, as the script sends for undefined; any other JSON value
  // is passed on as given.
  if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  return call;
}

std::string resolved_envelope(std::string_view result_json) {
  // result_json is spliced in as it stands and must be one complete JSON value: "42" gives
  // {"ok":42}.
  std::string out = R"({"ok":)";
  out.append(result_json);
  out.push_back('}');
  return out;
}

std::string rejected_envelope(std::string_view value_json) {
  std::string out = R"({"error":)";
  out.append(value_json);
  out.push_back('}');
  return out;
}

std::string rejected_text_envelope(std::string_view text) {
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any text yields a
  // JSON string.
  return rejected_envelope(nlohmann::json(std::string(text))
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace hl
