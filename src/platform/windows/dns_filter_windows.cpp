#include "platform/dns_filter.h"

namespace hl {

// The engine, run elevated by the helper, blocks DNS outside its adapter itself
// (--block-outside-dns): the helper holds no filter of its own there.
bool dns_filter_available() {
  return true;
}

Status hold_dns_to_tunnel(const DnsFilterOwner&) {
  return {};
}

Status release_dns_filter(const DnsFilterOwner&) {
  return {};
}

void release_dns_filters_unless(const std::function<bool(const DnsFilterOwner&)>&) {}

std::string dns_filter_name(const DnsFilterOwner& owner) {
  return kDnsFilterPrefix + std::to_string(owner.pid) + "_" + std::to_string(owner.start);
}

}  // namespace hl
