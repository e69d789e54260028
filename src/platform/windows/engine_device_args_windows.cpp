#include "platform/engine_device_args.h"

namespace hl {

// The engine opens the Wintun adapter the helper made, by its name.
std::vector<std::string> tunnel_device_args() {
  return {"--dev", "tun", "--windows-driver", "wintun", "--dev-node", "Harrowlyne"};
}

std::vector<std::string> block_outside_dns_args(bool block) {
  if (!block) return {};
  return {"--block-outside-dns"};
}

// The engine blocks DNS outside the tunnel itself.
bool helper_consumes_block_outside_dns() {
  return false;
}

}  // namespace hl
