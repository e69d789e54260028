#include "platform/tunnel_dns.h"

namespace hl {

// The engine, run elevated by the helper, applies the pushed resolvers to its adapter itself: there
// is no manager for the helper to drive.
DnsManager detect_dns_manager() {
  return DnsManager::None;
}

bool tunnel_dns_available() {
  return true;
}

std::unique_ptr<ResolverBackend> make_resolver_backend(DnsManager) {
  return make_null_resolver_backend();
}

}  // namespace hl
