#pragma once
// Reading an engine profile the way the engine does, to decide whether root may run it. The
// engine's rules are followed exactly (a byte-order mark on the first line is ignored; each line is
// split into words with its quoting and backslash rules; "#" or ";" at the start of a word begins a
// comment; a leading "--" is dropped from the directive; a line holding only "<name>" opens an
// inline block that ends at the first line starting with "</name>" after white space), because any
// difference between the checker's reading and the engine's is a way around the checker.
//
// Only directives of an allow-list of client directives pass, and inline blocks only for keys and
// certificates ("ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "extra-certs") and
// "connection" (whose content is read the same way). Every directive that names a file, a script, a
// plugin or a provider, or changes how the engine runs programs, is refused by name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "privileged/pushed_dns.h"

namespace hl {

// One line split into words by the engine's rules; none when the engine would reject the line
// (an unclosed quotation, a bad backslash, a word left open).
std::optional<std::vector<std::string>> split_profile_line(std::string_view line);

// What the helper needs to know of a profile that passed the check.
struct ProfileFacts {
  // It asks to bind a local address or port ("bind", "local" or "lport"); the engine otherwise
  // runs with "--nobind".
  bool binds = false;
  // Its "route-nopull" and "pull-filter" rules, in its order (the engine refuses both inside a
  // "connection" block).
  PullRules pull;
  // Its own "dhcp-option" resolvers and search domains (read_dhcp_option), which the engine takes
  // whatever its pull rules say (it refuses them inside a "connection" block).
  TunnelDns dns;
};

// The largest profile the helper reads, and the largest it writes for the engine once its servers'
// names are replaced by their addresses (pin_remote_addresses).
inline constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

// The lowest local port a client engine may bind: below it lie the ports root's own services use.
inline constexpr int kLowestLocalPort = 1024;

// None when the profile may run, else the reason, e.g. "directive `up` is not permitted in a
// profile". Besides the allow-list: the engine never runs as a server (no "-server" protocol), and
// a profile that binds has a "remote" and names no local port below kLowestLocalPort. `facts`, when
// given, receives what the helper needs of a profile that passed.
std::optional<std::string> check_profile_directives(std::string_view text,
                                                    ProfileFacts* facts = nullptr);

}  // namespace hl
