#include "services/openvpn/config_filter.h"

#include <algorithm>
#include <optional>

#include "core/text.h"
#include "privileged/profile_check.h"

namespace hl {
namespace {

constexpr std::string_view kDroppedDirectives[] = {
    "up",
    "down",
    "plugin",
    "engine",
    "route-up",
    "ipchange",
    "route-pre-down",
    "client-connect",
    "client-disconnect",
    "tls-verify",
    "management",
    "management-client-auth",
    "auth-user-pass-verify",
    "script-security",
    "learn-address",
    // The credentials file goes once the engine has read it; told to forget them, the engine would
    // read it again at its first renegotiation and end the tunnel.
    "auth-nocache",
    // Gone from the engine (a profile naming them would not start) or without effect in it, though
    // services still write them.
    "key-method",
    "keysize",
    "ncp-disable",
    "tun-ipv6",
    // How routes are set on Windows; the engine's own way serves wherever it runs.
    "route-method",
    // The engine's rights and environment are the privileged helper's to set: no dropping to
    // another account (its stop and clean-up need root), no variables for scripts that never run,
    // no options left unknown on purpose (the ones services mean are dropped by name).
    "user",
    "group",
    "setenv",
    "setenv-safe",
    "ignore-unknown-option",
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Byte length of the UTF-8 sequence a lead byte starts (1 for anything unexpected).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  return 1;
}

bool is_white_space_at(std::string_view text, std::size_t at, std::size_t* length) {
  *length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
  return trim_unicode(text.substr(at, *length)).empty();
}

// The text without its leading white space (any Unicode white space).
std::string_view drop_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && is_white_space_at(text, at, &length))
    at += length;
  return text.substr(at);
}

// The first word up to white space, as written.
std::string_view first_word(std::string_view rest) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < rest.size() && !is_white_space_at(rest, at, &length))
    at += length;
  return rest.substr(0, at);
}

bool is_dropped_word(std::string_view word) {
  const std::string lower = ascii_lower(word);
  const auto matches = [&](std::string_view name) { return lower == name; };
  return std::any_of(std::begin(kDroppedDirectives), std::end(kDroppedDirectives), matches) ||
         std::ranges::any_of(platform_dropped_directives(), matches);
}

// The directive as the engine reads it: byte-order mark skipped, the line's quoting and escapes
// applied, a leading "--" removed. None for a blank line, a comment, or a line the engine rejects.
std::optional<std::string> engine_directive(std::string_view line) {
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  auto words = split_profile_line(line);
  if (!words || words->empty()) return std::nullopt;
  std::string directive = std::move(words->front());
  if (directive.starts_with("--")) directive.erase(0, 2);
  return directive;
}

}  // namespace

bool keep_server_config_line(std::string_view line) {
  const std::string_view rest = drop_leading_white_space(line);
  if (rest.starts_with("dev ") || rest.starts_with("auth-user-pass")) return false;
  if (is_dropped_word(first_word(rest))) return false;
  // Quotes, escapes, a byte-order mark or leading dashes must not smuggle a directive past the
  // tests above: the engine would read the same word.
  if (const auto directive = engine_directive(line)) {
    if (*directive == "dev" || directive->starts_with("auth-user-pass")) return false;
    if (is_dropped_word(*directive)) return false;
  }
  return true;
}

std::string filter_server_config(std::string_view config) {
  std::string out;
  out.reserve(config.size());
  while (!config.empty()) {
    const auto end = config.find('\n');
    std::string_view line = config.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (keep_server_config_line(line)) {
      out += line;
      out += '\n';
    }
    if (end == std::string_view::npos) break;
    config.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace hl
