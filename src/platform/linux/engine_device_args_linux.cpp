/*
 * Engine arguments on Linux: a tun device named Harrowlyne, and --block-outside-dns only when
 * blocking is asked for.
 */
#include "platform/engine_device_args.h"

namespace hl {

std::vector<std::string> tunnel_device_args() {
  return {"--dev", "Harrowlyne", "--dev-type", "tun"};
}

std::vector<std::string> block_outside_dns_args(bool block) {
  if (!block) return {};
  return {"--block-outside-dns"};
}

bool helper_consumes_block_outside_dns() {
  return true;
}

}  // namespace hl
