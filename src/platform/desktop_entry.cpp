/*
 * Builds the autostart entry's text. The executable is first quoted as one Exec argument, and that
 * quoted form is then escaped again as a desktop-file string value.
 */
#include "platform/desktop_entry.h"

#include "core/text.h"

namespace hl {

std::string quote_desktop_exec_argument(std::string_view argument) {
  const std::string text = decode_utf8_lossy(argument);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        out += '\\';
        out += c;
        break;
      // A lone '%' would begin a field code such as %f, so a literal one is doubled.
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string escape_desktop_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  // Only a leading blank needs \s, since readers strip leading space; the Exec value always begins
  // with a quote, so this never applies there.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string autostart_desktop_entry(std::string_view executable) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Harrowlyne\n"
      "Comment=Start Harrowlyne when you sign in\n"
      "Exec=";
  entry += escape_desktop_string_value(quote_desktop_exec_argument(executable));
  entry +=
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

}  // namespace hl
