/*
 * Validates resolver addresses and DNS names before any backend sees them, and maps DnsManager
 * values to and from the names records keep. parse_resolver_address filters the text's characters,
 * lets inet_pton parse it, then rejects address classes unfit for a resolver;
 * ResolverAddress::text turns the stored bytes back into text. normalize_dns_name lower-cases the
 * name and checks the label rules in a single pass. make_null_resolver_backend hands out a backend
 * whose apply and revert succeed without changing anything.
 */
#include "platform/tunnel_dns.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>

namespace hl {
namespace {

// The longest IPv6 text: eight groups of four, or six groups and a dotted quad.
constexpr std::size_t kMaxAddressText = 45;

// Only hex digits, dots and colons are allowed, which keeps '%' zone suffixes, brackets and
// embedded NULs away from inet_pton.
bool address_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
         c == ':';
}

bool usable_ipv4(const std::uint8_t* b) {
  if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return false;  // unspecified, loopback, multicast
  return true;
}

bool usable_ipv6(const std::uint8_t* b) {
  const bool all_zero_before_last = std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; });
  if (all_zero_before_last && (b[15] == 0 || b[15] == 1)) return false;  // unspecified, loopback
  if (b[0] == 0xff) return false;                                        // multicast
  // Masking with 0xc0 compares the top ten bits with fe80::/10: a second byte of 0x80 or 0xbf
  // matches, 0xc0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;               // link-local
  // The IPv4-mapped form ::ffff:a.b.c.d is ten zero bytes followed by ff ff.
  const bool mapped = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; }) &&
                      b[10] == 0xff && b[11] == 0xff;
  return !mapped;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

class NullResolverBackend final : public ResolverBackend {
 public:
  DnsManager manager() const override { return DnsManager::None; }
  Status apply(const TunnelLink&, const TunnelDns&) override { return {}; }
  Status revert(const TunnelLink&) override { return {}; }
};

// One table serves both directions: dns_manager_name falls back to "none" for an unlisted value,
// and dns_manager_from_name gives none for unknown text, matched case-sensitively.
constexpr std::pair<DnsManager, std::string_view> kManagerNames[] = {
    {DnsManager::None, "none"},
    {DnsManager::SystemdResolved, "systemd-resolved"},
    {DnsManager::Openresolv, "openresolv"},
    {DnsManager::DebianResolvconf, "resolvconf"},
};

}  // namespace

std::string ResolverAddress::text() const {
  // INET6_ADDRSTRLEN fits either family; for IPv4 only the first four bytes are read.
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<ResolverAddress> parse_resolver_address(std::string_view text) {
  // inet_pton reads up to a NUL and knows zones on some systems: only the characters of plain
  // addresses reach it.
  if (text.empty() || text.size() > kMaxAddressText ||
      !std::all_of(text.begin(), text.end(), address_char)) {
    return std::nullopt;
  }
  // The copy gives inet_pton the NUL-terminated string it needs, which a string_view does not
  // promise.
  const std::string copy(text);
  ResolverAddress address;
  address.ipv6 = copy.find(':') != std::string::npos;
  if (::inet_pton(address.ipv6 ? AF_INET6 : AF_INET, copy.c_str(), address.bytes.data()) != 1) {
    return std::nullopt;
  }
  const bool usable = address.ipv6 ? usable_ipv6(address.bytes.data())
                                   : usable_ipv4(address.bytes.data()) &&
                                         !(address.bytes[0] == 255 && address.bytes[1] == 255 &&
                                           address.bytes[2] == 255 && address.bytes[3] == 255);
  if (!usable) return std::nullopt;
  return address;
}

std::optional<std::string> normalize_dns_name(std::string_view text) {
  // One final dot is dropped first, so "example.com." and "example.com" give the same result; a
  // lone "." becomes empty and is refused.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return std::nullopt;
  std::string name;
  name.reserve(text.size());
  std::size_t label = 0;
  // The loop runs one step past the end, so the last label is closed by the same check as a label
  // ending in a dot.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // label == 0 catches empty labels such as "a..b" or a leading dot; name.back() is read only
      // when label is nonzero, so name is never empty there, and it refuses a label ending in a
      // hyphen.
      if (label == 0 || label > 63 || name.back() == '-') return std::nullopt;
      if (i < text.size()) name.push_back('.');
      label = 0;
      continue;
    }
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Upper case was folded just above, so only lower-case letters, digits and hyphens pass, and a
    // hyphen may not start a label.
    if (!label_char(c) || (label == 0 && c == '-')) return std::nullopt;
    name.push_back(c);
    ++label;
  }
  return name;
}

std::string_view dns_manager_name(DnsManager manager) {
  for (const auto& [value, name] : kManagerNames) {
    if (value == manager) return name;
  }
  return "none";
}

std::optional<DnsManager> dns_manager_from_name(std::string_view name) {
  for (const auto& [value, known] : kManagerNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

std::unique_ptr<ResolverBackend> make_null_resolver_backend() {
  return std::make_unique<NullResolverBackend>();
}

}  // namespace hl
