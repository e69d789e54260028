#pragma once
// Writing a desktop entry's Exec key by the freedesktop.org desktop-entry rules. Two layers of
// escaping apply: the argument is quoted for Exec (backslash before '"', '`', '$' and '\', '%'
// doubled), then the whole value is escaped as a desktop-file string ('\' doubled, line breaks and
// tabs as \n, \t, \r).

#include <string>
#include <string_view>

namespace hl {

// One Exec argument, always between double quotes. Bytes that are not UTF-8 become U+FFFD, since a
// desktop file is UTF-8 text.
std::string quote_desktop_exec_argument(std::string_view argument);

// A value escaped for a desktop file's "key=value" line.
std::string escape_desktop_string_value(std::string_view value);

// The autostart entry that starts `executable` without arguments.
std::string autostart_desktop_entry(std::string_view executable);

}  // namespace hl
