#include "platform/command_line_quoting.h"

namespace hl {

std::string quote_windows_argument(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // n backslashes before a quote become 2n + 1, so the quote stays a literal character.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes at the end are doubled so the closing quote is not escaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace hl
