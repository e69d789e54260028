#include "privileged/profile_check.h"

#include <algorithm>
#include <iterator>

#include "core/text.h"

namespace hl {
namespace {

// The engine reads at most this many bytes per line (its line buffer minus the line feed); a longer
// line would be read as two, the second one a directive of its own.
constexpr std::size_t kMaxLineBytes = 254;
// The engine's limit for one word; it refuses longer ones.
constexpr std::size_t kMaxWordBytes = 255;
// The engine keeps at most this many words of a line and drops the rest unread.
constexpr std::size_t kMaxWords = 16;

// Client directives whose values are plain settings: none of them names a file, a program, a
// plugin or a provider, or changes which programs the engine runs.
constexpr std::string_view kAllowedDirectives[] = {
    "allow-compression",
    "allow-recursive-routing",
    "allow-pull-fqdn",
    "auth",
    "auth-retry",
    "bind",
    "block-ipv6",
    "cipher",
    "client",
    "comp-lzo",
    "comp-noadapt",
    "compress",
    "connect-retry",
    "connect-retry-max",
    "connect-timeout",
    "data-ciphers",
    "data-ciphers-fallback",
    "dhcp-option",
    "disable-dco",
    "disable-occ",
    "ecdh-curve",
    "explicit-exit-notify",
    "fast-io",
    "float",
    "fragment",
    "hand-window",
    "ifconfig",
    "ifconfig-ipv6",
    "ifconfig-nowarn",
    "inactive",
    "keepalive",
    "key-direction",
    "link-mtu",
    "local",
    "lport",
    "mssfix",
    "mtu-disc",
    "mute",
    "mute-replay-warnings",
    "ncp-ciphers",
    "ncp-disable",
    "nobind",
    "ns-cert-type",
    "persist-key",
    "persist-local-ip",
    "persist-remote-ip",
    "persist-tun",
    "ping",
    "ping-exit",
    "ping-restart",
    "ping-timer-rem",
    "port",
    "proto",
    "pull",
    "pull-filter",
    "push-peer-info",
    "rcvbuf",
    "redirect-gateway",
    "redirect-private",
    "remote",
    "remote-cert-eku",
    "remote-cert-ku",
    "remote-cert-tls",
    "remote-random",
    "remote-random-hostname",
    "reneg-bytes",
    "reneg-pkts",
    "reneg-sec",
    "replay-window",
    "resolv-retry",
    "route",
    "route-delay",
    "route-gateway",
    "route-ipv6",
    "route-metric",
    "route-nopull",
    "rport",
    "server-poll-timeout",
    "sndbuf",
    "tls-cert-profile",
    "tls-cipher",
    "tls-ciphersuites",
    "tls-client",
    "tls-groups",
    "tls-timeout",
    "tls-version-max",
    "tls-version-min",
    "topology",
    "tran-window",
    "tun-mtu",
    "tun-mtu-extra",
    "txqueuelen",
    "verb",
    "verify-x509-name",
};

// Inline blocks: key material, and "connection" whose content is profile text itself.
constexpr std::string_view kAllowedBlocks[] = {
    "ca", "cert", "connection", "extra-certs", "key", "tls-auth", "tls-crypt", "tls-crypt-v2",
};

// White space as the engine's C library sees it; the engine also counts NUL as a separator.
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string not_permitted(std::string_view directive) {
  return "directive `" + ascii_lower(directive) + "` is not permitted in a profile";
}

// Lines as the engine reads them: split at line feeds only, a carriage return stays part of its
// line (the engine takes it as a blank).
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view skip_leading_space(std::string_view line) {
  while (!line.empty() && is_space(static_cast<unsigned char>(line.front())) &&
         line.front() != '\0') {
    line.remove_prefix(1);
  }
  return line;
}

// What the directives of a profile say about the ports the engine binds and whether it serves.
struct PortUse {
  bool binds = false;
  bool remote = false;
  std::vector<std::pair<std::string, std::string>> ports;  // ("port" or "lport", value)
  PullRules pull;
  TunnelDns dns;
};

// A decimal port number, or none.
std::optional<int> port_number(std::string_view text) {
  const auto value = parse_u32_decimal(text);
  if (!value || *value > 65535 || text.starts_with('+')) return std::nullopt;
  return static_cast<int>(*value);
}

// Checks lines [from, to); `nested` inside a "connection" block, where no block may open.
std::optional<std::string> check_lines(const std::vector<std::string_view>& lines, std::size_t from,
                                       std::size_t to, bool nested, PortUse& use) {
  for (std::size_t i = from; i < to; ++i) {
    std::string_view line = lines[i];
    if (i == 0 && !nested && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    const auto words = split_profile_line(line);
    if (!words) {
      return "line " + std::to_string(i + 1) +
             " cannot be read (an unclosed quotation or a misplaced backslash)";
    }
    if (words->empty()) continue;
    std::string_view directive = (*words)[0];
    if (directive.starts_with("--")) directive.remove_prefix(2);
    if (words->size() == 1 && directive.size() >= 2 && directive.front() == '<' &&
        directive.back() == '>') {
      const std::string_view name = directive.substr(1, directive.size() - 2);
      if (nested || !contains(kAllowedBlocks, name)) {
        return "block `<" + std::string(name) + ">` is not permitted in a profile";
      }
      const std::string close = "</" + std::string(name) + ">";
      std::size_t end = i + 1;
      while (end < to && !skip_leading_space(lines[end]).starts_with(close))
        ++end;
      if (end >= to) return "block `<" + std::string(name) + ">` is not closed";
      if (name == "connection") {
        if (auto reason = check_lines(lines, i + 1, end, true, use)) return reason;
      }
      i = end;
      continue;
    }
    if (directive == "dev-type" && words->size() == 2 && (*words)[1] == "tun") continue;
    if (!contains(kAllowedDirectives, directive)) return not_permitted(directive);
    // A client engine serves nobody: it connects to its remote.
    if (directive == "proto" && words->size() >= 2 &&
        ascii_lower((*words)[1]).ends_with("-server")) {
      return "directive `proto` may not make the engine a server (" + (*words)[1] + ")";
    }
    if (directive == "remote") use.remote = true;
    if (directive == "bind" || directive == "local" || directive == "lport") use.binds = true;
    if ((directive == "port" || directive == "lport") && words->size() >= 2) {
      use.ports.emplace_back(std::string(directive), (*words)[1]);
    }
    if (nested) continue;
    if (directive == "route-nopull") use.pull.no_routes = true;
    if (directive == "dhcp-option" && words->size() == 3) {
      read_dhcp_option((*words)[1], (*words)[2], use.dns);
    }
    if (directive == "pull-filter" && words->size() == 3) {
      // Any other action keeps the engine from starting.
      if (const auto action = pull_action_named((*words)[1])) {
        use.pull.filters.push_back({*action, (*words)[2]});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> split_profile_line(std::string_view line) {
  enum class State { Initial, Quoted, SingleQuoted, Unquoted };
  std::vector<std::string> words;
  std::string word;
  State state = State::Initial;
  bool backslash = false;
  // The engine walks the line up to and including its terminating NUL.
  for (std::size_t index = 0; index <= line.size(); ++index) {
    const char in = index < line.size() ? line[index] : '\0';
    const auto u = static_cast<unsigned char>(in);
    char out = 0;
    bool done = false;
    if (!backslash && in == '\\' && state != State::SingleQuoted) {
      backslash = true;
    } else {
      if (state == State::Initial) {
        if (!is_space(u)) {
          if (in == ';' || in == '#') break;  // a comment up to the end of the line
          if (!backslash && in == '"') {
            state = State::Quoted;
          } else if (!backslash && in == '\'') {
            state = State::SingleQuoted;
          } else {
            out = in;
            state = State::Unquoted;
          }
        }
      } else if (state == State::Unquoted) {
        if (!backslash && is_space(u)) {
          done = true;
        } else {
          out = in;
        }
      } else if (state == State::Quoted) {
        if (!backslash && in == '"') {
          done = true;
        } else {
          out = in;
        }
      } else if (in == '\'') {
        done = true;
      } else {
        out = in;
      }
      if (done) {
        words.push_back(std::move(word));
        word.clear();
        state = State::Initial;
      }
      // Only a backslash, a double quote or white space may be escaped.
      if (backslash && out != 0 &&
          !(out == '\\' || out == '"' || is_space(static_cast<unsigned char>(out)))) {
        return std::nullopt;
      }
      backslash = false;
    }
    if (out != 0) {
      if (word.size() >= kMaxWordBytes) return std::nullopt;
      word.push_back(out);
    }
    if (words.size() >= kMaxWords) break;
  }
  if (state != State::Initial) return std::nullopt;
  return words;
}

std::optional<std::string> check_profile_directives(std::string_view text, ProfileFacts* facts) {
  if (text.find('\0') != std::string_view::npos) return "the profile contains a NUL byte";
  const auto lines = split_at_line_feeds(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > kMaxLineBytes) {
      return "line " + std::to_string(i + 1) + " is longer than " + std::to_string(kMaxLineBytes) +
             " bytes";
    }
  }
  PortUse use;
  if (auto reason = check_lines(lines, 0, lines.size(), false, use)) return reason;
  // Without a bind of its own the engine runs with "--nobind": it binds nothing, "port" names the
  // remote's port only, and without a remote it does not start. With one, it must still connect
  // somewhere rather than wait for peers, and every port named may become the local one.
  if (use.binds) {
    if (!use.remote) return std::string("a profile that binds needs a `remote` to connect to");
    for (const auto& [directive, value] : use.ports) {
      const auto port = port_number(value);
      if (!port || *port < kLowestLocalPort) {
        return "directive `" + directive + "` may not bind the engine to port " + value +
               " (below " + std::to_string(kLowestLocalPort) + ")";
      }
    }
  }
  if (facts) {
    facts->binds = use.binds;
    facts->pull = std::move(use.pull);
    facts->dns = std::move(use.dns);
  }
  return std::nullopt;
}

}  // namespace hl
