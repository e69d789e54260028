/*
 * Holds the non-template helpers that the command binding templates call: the rejection text, the
 * secret-key test, the argument lookup and the three reply builders.
 */
#include "commands/command_binding.h"

namespace hl::commands {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

bool is_secret_argument(std::string_view key) {
  // Only exact, case-sensitive matches count, so "Password" or "newPassword" are not treated as
  // secret.
  for (std::string_view secret :
       {"password", "confirmation", "currentPassword", "challengeToken", "code"}) {
    if (key == secret) return true;
  }
  return false;
}

const nlohmann::json* argument_value(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

CommandReply resolved(std::string json_text) {
  return {CommandReply::Kind::Resolved, std::move(json_text)};
}

CommandReply rejected_with_error(const AppError& error) {
  return {CommandReply::Kind::RejectedWithError, serialize_error_reply(error)};
}

CommandReply rejected_with_text(std::string_view text) {
  // The text is written as a JSON string, so quotes and backslashes in it come out escaped.
  return {CommandReply::Kind::RejectedWithText, json::to_string(std::string(text))};
}

}  // namespace hl::commands
