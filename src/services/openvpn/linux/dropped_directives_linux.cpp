#include "services/openvpn/config_filter.h"

namespace hl {

// The Linux engine treats these Windows-only directives as unknown options, which is fatal in a
// profile and a false failure line when pushed.
std::span<const std::string_view> platform_dropped_directives() {
  static constexpr std::string_view kDirectives[] = {"block-outside-dns", "register-dns",
                                                     "dhcp-renew"};
  return kDirectives;
}

}  // namespace hl
