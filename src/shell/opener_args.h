#pragma once
// The arguments of the opener's two commands as the page sends them: {"url": text} and
// {"paths": [text, …]}. A malformed call is refused with a plain text before anything opens.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace hl {

// The URL to open; an `invalid_input` error carries the refusal text.
Result<std::string> read_open_url_args(const nlohmann::json& args);

// The paths to show in the file manager; an `invalid_input` error carries the refusal text.
Result<std::vector<std::string>> read_reveal_args(const nlohmann::json& args);

}  // namespace hl
