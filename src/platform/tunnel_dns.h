#pragma once
// The resolvers a VPN server hands out, applied to the system for the tunnel's link and taken back
// when the tunnel ends. Which resolver manager the system has decides how (Linux: systemd-resolved
// over D-Bus, else resolvconf, else nothing); each manager is a ResolverBackend. Only resolver
// addresses and DNS names ever reach a backend: both are checked here, on the way in.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hl {

// A resolver's IP address, IPv4 or IPv6, without a zone.
struct ResolverAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  std::string text() const;
  friend bool operator==(const ResolverAddress&, const ResolverAddress&) = default;
};

// The address in `text` when it is one a resolver can have: dotted-quad IPv4 or IPv6 text without a
// zone, and neither unspecified, loopback, multicast, broadcast, IPv6 link-local (it would need a
// zone) nor IPv4-mapped.
std::optional<ResolverAddress> parse_resolver_address(std::string_view text);

// `text` as a DNS name in lower case, without a final dot, when it is one: labels of 1 to 63
// letters, digits and inner hyphens, 253 characters at most, and more than the root.
std::optional<std::string> normalize_dns_name(std::string_view text);

// What the tunnel brings. `exclusive` is leak protection: every query goes to these servers.
struct TunnelDns {
  std::vector<ResolverAddress> servers;
  std::vector<std::string> domains;  // search domains, normalized
  bool exclusive = false;
  friend bool operator==(const TunnelDns&, const TunnelDns&) = default;
};

enum class DnsManager { None, SystemdResolved, Openresolv, DebianResolvconf };

// "none", "systemd-resolved", "openresolv", "resolvconf": the names records keep.
std::string_view dns_manager_name(DnsManager manager);
std::optional<DnsManager> dns_manager_from_name(std::string_view name);

// The link the tunnel runs on.
struct TunnelLink {
  std::string name;
  std::uint32_t index = 0;  // the system's interface index, where the manager keys links by it
  friend bool operator==(const TunnelLink&, const TunnelLink&) = default;
};

// One resolver manager. `apply` replaces whatever this product set before for the link; `revert`
// takes it all back and succeeds when there is nothing to take back.
class ResolverBackend {
 public:
  virtual ~ResolverBackend() = default;
  virtual DnsManager manager() const = 0;
  virtual Status apply(const TunnelLink& link, const TunnelDns& dns) = 0;
  virtual Status revert(const TunnelLink& link) = 0;
};

// Changes nothing: the system has no manager this product can use.
std::unique_ptr<ResolverBackend> make_null_resolver_backend();

// The manager through which the system's own lookups go now (read afresh at every call).
DnsManager detect_dns_manager();

// Whether the DNS servers a VPN server pushes reach the system through the tunnel (Linux: the
// helper applies them through the manager detect_dns_manager finds, when there is one).
bool tunnel_dns_available();

// The backend of `manager` on this system (the null one for None, or where the platform has no such
// manager).
std::unique_ptr<ResolverBackend> make_resolver_backend(DnsManager manager);

}  // namespace hl
