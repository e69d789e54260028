#pragma once
// Quoting of one argument by the Windows command-line rules. Pure text work, so it lives outside
// the platform folders and is tested everywhere: the helper's command line is built with it on
// Windows.

#include <string>
#include <string_view>

namespace hl {

// Non-empty text without blank, tab or double quote comes back unchanged; anything else is enclosed
// in double quotes with the backslashes before a quote (and at the very end) doubled, so that the
// system's own splitting gives back exactly `text`. The empty text becomes "".
std::string quote_windows_argument(std::string_view text);

}  // namespace hl
