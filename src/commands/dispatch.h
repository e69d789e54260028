#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "core/runtime/runtime.h"

namespace hl {

// The one reply a call gets.
struct CommandReply {
  enum class Kind {
    Resolved,           // `json` is the command's result as compact JSON text
    RejectedWithError,  // `json` is the ErrorReply object as compact JSON text
    RejectedWithText,   // `json` is a plain text as a JSON string (unknown name, unreadable
                        // argument)
  };
  Kind kind;
  std::string json;
};

// Called exactly once per handled call: from a runtime thread, or, when no thread could be started
// for the call, from inside dispatch_command before it returns.
using ReplyHandle = std::function<void(CommandReply)>;

// Recognises `name` among the 42 commands. On a match starts one task on `runtime`'s command pool
// that reads `args`, runs the command and calls `reply` once (also when the body throws), and
// returns true at once. A call no thread could be started for is answered at once with the
// runtime's `io` error ("no thread could be started: ..."). An unknown name returns false and never
// calls `reply`; the shell then rejects the call with command_not_found_text(name).
bool dispatch_command(const AppContext& ctx, Runtime& runtime, std::string_view name,
                      nlohmann::json args, ReplyHandle reply);

// "Command " + name + " not found"
std::string command_not_found_text(std::string_view name);

}  // namespace hl
