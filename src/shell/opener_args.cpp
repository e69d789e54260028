/*
 * Checks the JSON arguments of the opener's two commands and returns the URL or the path list, or
 * an invalid_input error naming the key and command.
 */
#include "shell/opener_args.h"

namespace hl {
namespace {

AppError invalid(std::string_view key, std::string_view command, std::string_view why) {
  return AppError::invalid_input("invalid args `" + std::string(key) + "` for command `" +
                                 std::string(command) + "`: " + std::string(why));
}

AppError missing(std::string_view key, std::string_view command) {
  // The command is named twice, e.g. "invalid args `url` for command `open_url`: command open_url
  // missing required key url".
  return invalid(key, command,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

Result<std::string> read_open_url_args(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("url")) return missing("url", "open_url");
  const auto& url = args["url"];
  if (!url.is_string()) return invalid("url", "open_url", "expected a string");
  return url.get<std::string>();
}

Result<std::vector<std::string>> read_reveal_args(const nlohmann::json& args) {
  constexpr std::string_view kCommand = "reveal_item_in_dir";
  if (!args.is_object() || !args.contains("paths")) return missing("paths", kCommand);
  const auto& paths = args["paths"];
  if (!paths.is_array()) return invalid("paths", kCommand, "expected a list of paths");
  std::vector<std::string> out;
  // A single element that is not a string, or is an empty string, refuses the whole list. An empty
  // array passes and yields an empty list.
  for (const auto& path : paths) {
    if (!path.is_string() || path.get_ref<const std::string&>().empty())
      return invalid("paths", kCommand, "expected a list of paths");
    out.push_back(path.get<std::string>());
  }
  return out;
}

}  // namespace hl
