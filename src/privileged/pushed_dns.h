#pragma once
// What the VPN server pushed for DNS, read from the engine's log: the server's option lists
// ("PUSH: Received control message: 'PUSH_REPLY,...'") and the line that says the tunnel is up.
// Only "dhcp-option DNS", "DNS6", "DOMAIN" and "DOMAIN-SEARCH" are read; their values must be
// resolver addresses and DNS names (platform/tunnel_dns.h), and everything else is ignored.

#include <string_view>

#include "platform/tunnel_dns.h"

namespace hl {

// At most this many of each are kept, in the order pushed; the rest are ignored.
inline constexpr std::size_t kMaxPushedServers = 8;
inline constexpr std::size_t kMaxPushedDomains = 6;

// Adds the DNS options of one pushed option list (the text after "PUSH_REPLY,") to `into`, without
// repeats. `exclusive` is left alone.
void read_pushed_dns_options(std::string_view options, TunnelDns& into);

// Follows the engine's log line by line. A server may split its options over several messages
// ("push-continuation 2" on all but the last); a new list starts with the first message after a
// complete one, so a restarted engine's new push replaces the old one.
class PushedDnsLog {
 public:
  // One line of the log, without its line end. True when it says the tunnel is up; pushed() is
  // then what the server pushed for that tunnel.
  bool read_line(std::string_view line);
  const TunnelDns& pushed() const { return pushed_; }

 private:
  TunnelDns pushed_;
  bool list_complete_ = true;
};

}  // namespace hl
