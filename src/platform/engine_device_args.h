#pragma once
// The engine arguments that concern the tunnel device, which differ per platform. Linux: the
// persistent TUN device "Harrowlyne" ("--dev Harrowlyne --dev-type tun"; a name not beginning with
// "tun" needs the type). Blocking DNS outside the tunnel is an engine option only on Windows; on
// Linux the client still sends "--block-outside-dns", and the helper takes it as the switch of its
// own leak protection (the engine never sees it).

#include <string>
#include <vector>

namespace hl {

// Option and value pairs, in order.
std::vector<std::string> tunnel_device_args();
// The option that blocks DNS outside the tunnel when `block` is set.
std::vector<std::string> block_outside_dns_args(bool block);
// Whether the helper keeps the block-outside-DNS option for itself instead of passing it on.
bool helper_consumes_block_outside_dns();

}  // namespace hl
