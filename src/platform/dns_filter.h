#pragma once
// Leak protection's packet filter. Applying the tunnel's resolvers is not enough on its own: while
// the tunnel is down or reconnecting, a resolver manager whose tunnel servers go quiet asks the
// local network's instead (systemd-resolved falls back to another link, Debian's resolvconf to the
// next server in the file). While the filter is held, DNS (port 53, and 853 for DNS over TLS)
// leaves only through the tunnel's device or to this machine itself, whatever the tunnel's state.
// Root's own sockets are let through: the engine runs as root and looks its server's name up again
// when it reconnects. Each holder's filter is its own, named for the holder (a process and its
// start time), so that one holder never takes another's away and the filter of a holder that ended
// without taking it away is found and removed by the next one that looks.

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace hl {

struct DnsFilterOwner {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // the process's start time, as the system counts it
  friend bool operator==(const DnsFilterOwner&, const DnsFilterOwner&) = default;
};

// Whether this system can hold the filter (Linux: nftables' program at a root-controlled place).
bool dns_filter_available();

// Holds the filter of `owner` (a second call renews it); root only.
Status hold_dns_to_tunnel(const DnsFilterOwner& owner);
// Takes the filter of `owner` away; no filter is no failure.
Status release_dns_filter(const DnsFilterOwner& owner);
// Takes away every filter whose owner `running` says no longer runs.
void release_dns_filters_unless(const std::function<bool(const DnsFilterOwner&)>& running);

// The names the filters of this system have (Linux: nftables tables).
std::string dns_filter_name(const DnsFilterOwner& owner);
inline constexpr const char* kDnsFilterPrefix = "harrowlyne_dns_";

}  // namespace hl
