#pragma once
// The command bridge as the page and the shell speak it. The shell places one script in the page
// before the page's own: it defines `window.__HARROWLYNE_IPC__.invoke(command, args)`, which posts
// the call to the shell's message handler and settles its promise from the shell's reply.
//
// A script-message reply can only resolve with a value or reject with an Error carrying text, so
// every reply travels resolved, as a JSON envelope the page script unwraps: {"ok": result} resolves
// with the result, {"error": value} rejects with the value itself (an ErrorReply object or a text).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hl {

// The message handler's name: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kBridgeHandlerName = "harrowlyne";

// The script placed into the page's main frame before any of the page's own.
std::string_view bridge_page_script();

struct BridgeCall {
  std::string command;
  nlohmann::json args;
};

// The page script's message: {"command": text, "args": value}. None when it is not one.
std::optional<BridgeCall> parse_bridge_call(std::string_view message);

// Reply envelopes around compact JSON text.
std::string resolved_envelope(std::string_view result_json);
std::string rejected_envelope(std::string_view value_json);
// A rejection with a plain text.
std::string rejected_text_envelope(std::string_view text);

}  // namespace hl
