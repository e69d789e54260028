#pragma once
// What the tunnel guard may hand to the system's resolver manager, as root: resolver addresses and
// DNS names only, each once, within the limits.

#include <algorithm>

#include "fuzz_check.h"
#include "platform/tunnel_dns.h"
#include "privileged/pushed_dns.h"

inline void check_tunnel_dns(const hl::TunnelDns& dns) {
  HL_FUZZ_CHECK(dns.servers.size() <= hl::kMaxPushedServers);
  HL_FUZZ_CHECK(dns.domains.size() <= hl::kMaxPushedDomains);
  for (auto it = dns.servers.begin(); it != dns.servers.end(); ++it) {
    HL_FUZZ_CHECK(hl::parse_resolver_address(it->text()) == *it);
    HL_FUZZ_CHECK(std::find(dns.servers.begin(), it, *it) == it);
  }
  for (auto it = dns.domains.begin(); it != dns.domains.end(); ++it) {
    HL_FUZZ_CHECK(hl::normalize_dns_name(*it) == *it);
    HL_FUZZ_CHECK(std::find(dns.domains.begin(), it, *it) == it);
  }
}
