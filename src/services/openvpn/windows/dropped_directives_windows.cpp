#include "services/openvpn/config_filter.h"

namespace hl {

// The Windows engine knows "block-outside-dns", "register-dns" and "dhcp-renew" and acts on them,
// so a profile or a push keeps them here.
std::span<const std::string_view> platform_dropped_directives() {
  return {};
}

}  // namespace hl
