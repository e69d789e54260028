#pragma once
// The engine arguments that concern the tunnel device, which differ per platform. Linux: the
// persistent TUN device "Harrowlyne" ("--dev Harrowlyne --dev-type tun"; a name not beginning with
// "tun" needs the type); blocking DNS outside the tunnel is a Windows-only engine option, so its
// arguments are empty here.

#include <string>
#include <vector>

namespace hl {

// Option and value pairs, in order.
std::vector<std::string> tunnel_device_args();
// The option that blocks DNS outside the tunnel when `block` is set and the platform has one.
std::vector<std::string> block_outside_dns_args(bool block);

}  // namespace hl
