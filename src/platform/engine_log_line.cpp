/*
 * Recognises the engine's own log lines by the fixed shape of their time stamp, then matches their
 * messages whole. engine_log_message drops one trailing carriage return and checks the stamp
 * character by character against a pattern. It then skips an optional microsecond field and
 * returns the rest after a single blank. The two announce checks compare that rest exactly, or by
 * its fixed start and end.
 */
#include "platform/engine_log_line.h"

#include <algorithm>

namespace hl {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `text` starts with `form`, where each 'd' of `form` stands for one digit.
bool starts_with_form(std::string_view text, std::string_view form) {
  if (text.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // A 'd' in the form accepts any digit, and every other character must match itself, so '-',
    // ':' and the blank are checked literally.
    if (form[i] == 'd' ? !is_digit(text[i]) : text[i] != form[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> engine_log_message(std::string_view line) {
  constexpr std::string_view kStamp = "dddd-dd-dd dd:dd:dd";
  constexpr std::string_view kMicroseconds = " us=";
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!starts_with_form(line, kStamp)) return std::nullopt;
  line.remove_prefix(kStamp.size());
  if (line.starts_with(kMicroseconds)) {
    line.remove_prefix(kMicroseconds.size());
    // find_first_not_of gives npos when only digits remain, and min turns that into the whole
    // length. ' us=123456 x' has 6 digits and passes, while ' us=1234567 x' has 7 and fails.
    const std::size_t digits = std::min(line.find_first_not_of("0123456789"), line.size());
    if (digits == 0 || digits > 6) return std::nullopt;
    line.remove_prefix(digits);
  }
  if (!line.starts_with(' ')) return std::nullopt;
  line.remove_prefix(1);
  return line;
}

bool announces_tunnel_up(std::string_view message) {
  return message == "Initialization Sequence Completed" ||
         message == "Initialization Sequence Completed With Errors";
}

bool announces_restart(std::string_view message) {
  // "SIGUSR1[soft,ping-restart] received, process restarting", "SIGHUP[hard,] received, ...".
  return message.starts_with("SIG") && message.find('[') != std::string_view::npos &&
         message.ends_with("] received, process restarting");
}

}  // namespace hl
