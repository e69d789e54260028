#pragma once
// The DNS an engine takes: the profile's own "dhcp-option" lines, which it always takes, then what
// the VPN server pushed, read from the engine's log: the server's option lists ("PUSH: Received
// control message: 'PUSH_REPLY,...'") and the line that says the tunnel is up, each only as the
// whole message after the engine's time stamp. The engine quotes outside text in its lines (a
// remote's name it cannot resolve, a server's error text), so a line that merely contains either
// counts for nothing. Only "dhcp-option
// DNS", "DNS6", "DOMAIN" and "DOMAIN-SEARCH" are read; their values must be resolver addresses and
// DNS names (platform/tunnel_dns.h), and everything else is ignored. A pushed option the engine
// itself does not take (PullRules) is not read either.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tunnel_dns.h"

namespace hl {

// At most this many of each are kept, the profile's first, then in the order pushed; the rest are
// ignored.
inline constexpr std::size_t kMaxPushedServers = 8;
inline constexpr std::size_t kMaxPushedDomains = 6;

// What the engine does with a pushed option that a "pull-filter" rule's text starts.
enum class PullAction { Accept, Ignore, Reject };

// "accept", "ignore" or "reject", as the engine spells them; none for any other word.
std::optional<PullAction> pull_action_named(std::string_view word);

struct PullFilter {
  PullAction action = PullAction::Accept;
  std::string text;  // compared with the start of the option, byte for byte
  friend bool operator==(const PullFilter&, const PullFilter&) = default;
};

// Which pushed options the engine takes, from its command line and profile.
struct PullRules {
  // "route-nopull": the engine takes no pushed route and no pushed "dhcp-option".
  bool no_routes = false;
  // In the engine's order. The first rule whose text starts the option (after its leading blanks)
  // decides; an option no rule matches is taken. "reject" makes the engine drop the whole push and
  // restart.
  std::vector<PullFilter> filters;
  friend bool operator==(const PullRules&, const PullRules&) = default;
};

// Adds the value of one "dhcp-option `kind` `value`" to `into` when it is a resolver address
// ("DNS", "DNS6") or a DNS name ("DOMAIN", "DOMAIN-SEARCH"), without repeats and within the limits
// above; anything else is ignored.
void read_dhcp_option(std::string_view kind, std::string_view value, TunnelDns& into);

// Adds the DNS options of one pushed option list (the text after "PUSH_REPLY,") that the engine
// takes under `rules` to `into`, without repeats. `exclusive` is left alone. False when a "reject"
// rule matched one of the options: the engine then takes nothing of the push, and `into` is left
// as it was.
bool read_pushed_dns_options(std::string_view options, TunnelDns& into,
                             const PullRules& rules = {});

// Follows the engine's log line by line. A server may split its options over several messages
// ("push-continuation 2" on all but the last); a new list starts with the first message after a
// complete one, so a restarted engine's new push replaces the old one. `own` is what the profile
// itself names (ProfileFacts::dns): every list starts from it, as the engine's options do.
class PushedDnsLog {
 public:
  explicit PushedDnsLog(PullRules rules = {}, TunnelDns own = {})
      : rules_(std::move(rules)), own_(std::move(own)), pushed_(own_) {}

  // One line of the log, without its line end. True when it says the tunnel is up; pushed() is
  // then the profile's own DNS and what the server pushed for that tunnel. The log says so, not the
  // device: whoever acts on it checks that the engine's tunnel is up indeed.
  bool read_line(std::string_view line);
  const TunnelDns& pushed() const { return pushed_; }

 private:
  PullRules rules_;
  TunnelDns own_;
  TunnelDns pushed_;
  bool list_complete_ = true;
};

}  // namespace hl
