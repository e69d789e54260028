/*
 * Pulls the tunnel's IPv4 address out of the engine's log text. Each line is searched for its
 * first 'ifconfig ' marker, and the word after it is taken. The word is kept only if it is strict
 * dotted decimal, and read_tunnel_address applies this to the log file in a folder.
 */
#include "platform/ifconfig_address.h"

#include "core/text.h"
#include "platform/file_contents.h"

namespace hl {
namespace {

std::string_view first_word(std::string_view text) {
  // Leading white space is skipped by the lengths white_space_length_at reports, which may cover
  // more than one byte. Text that holds only blanks gives an empty word.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = white_space_length_at(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = start;
  while (end < text.size() && white_space_length_at(text, end) == 0)
    ++end;
  return text.substr(start, end - start);
}

}  // namespace

bool is_ipv4_dotted_decimal(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // A fourth digit ends the check at once, so value never exceeds 999.
      if (digits == 3) return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    // text[i - digits] is the part's first digit: '01' is refused, while a lone '0' is allowed.
    if (digits > 1 && text[i - digits] == '0') return false;  // leading zero
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::optional<std::string> find_ifconfig_address(std::string_view log_text) {
  static constexpr std::string_view kMarker = "ifconfig ";
  for (const std::string_view line : split_lines(log_text)) {
    std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    std::string_view word = first_word(line.substr(at + kMarker.size()));
    if (is_ipv4_dotted_decimal(word)) return std::string(word);
  }
  return std::nullopt;
}

std::optional<std::string> read_tunnel_address(const std::filesystem::path& folder) {
  // The markers and the address are ASCII, so the raw bytes are searched: one malformed byte in the
  // log must not make the whole log count as empty.
  auto text = read_file_contents(folder / "openvpn.log");
  if (!text) return std::nullopt;
  return find_ifconfig_address(*text);
}

}  // namespace hl
