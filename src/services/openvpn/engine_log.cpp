#include "services/openvpn/engine_log.h"

#include "core/text.h"
#include "platform/file_contents.h"

namespace hl {
namespace {

constexpr std::string_view kFailureMarkers[] = {
    "auth_failed",      "cannot open tun", "exiting due to fatal error", "tls error", "sigterm",
    "no shared cipher", "options error",
};

}  // namespace

std::string read_openvpn_log(const std::filesystem::path& log_file) {
  auto bytes = read_file_contents(log_file);
  if (!bytes) return {};
  return decode_utf8_lossy(*bytes);
}

std::optional<std::uint32_t> parse_openvpn_pid(std::string_view text) {
  return parse_u32_decimal(trim_unicode(text));
}

std::optional<std::uint32_t> read_openvpn_pid(const std::filesystem::path& pid_file) {
  auto bytes = read_file_contents(pid_file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_openvpn_pid(*bytes);
}

std::optional<std::string> find_openvpn_failure_line(std::string_view log_text) {
  for (const std::string_view line : split_lines(log_text)) {
    const std::string lower = ascii_lower(line);
    for (const std::string_view marker : kFailureMarkers) {
      if (lower.find(marker) != std::string::npos) return std::string(trim_unicode(line));
    }
  }
  return std::nullopt;
}

std::string openvpn_log_excerpt(std::string_view log_text) {
  const auto lines = split_lines(log_text);
  const std::size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  std::string excerpt;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) excerpt += ' ';
    excerpt += lines[i];
  }
  return excerpt;
}

}  // namespace hl
