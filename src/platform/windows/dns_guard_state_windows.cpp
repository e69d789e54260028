#include "platform/dns_guard_state.h"

namespace hl {

// The engine blocks DNS outside its adapter itself (--block-outside-dns): no guard follows it.
std::optional<DnsGuardReading> read_dns_guard() {
  return std::nullopt;
}

}  // namespace hl
