#include "main/system_probes.h"

#include "platform/ifconfig_address.h"
#include "platform/network_interfaces.h"

namespace hl {

bool SystemProbes::openvpn_is_connected(const std::filesystem::path& /*vpn_dir*/) const {
  // The engine control is not linked yet: without its check nothing is adopted.
  return false;
}

std::optional<std::string> SystemProbes::find_tunnel_interface() const {
  return hl::find_tunnel_interface();
}

InterfaceCounters SystemProbes::interface_traffic_counters(std::string_view alias) const {
  TrafficCounters counters = hl::interface_traffic_counters(alias);
  return {counters.rx_bytes, counters.tx_bytes};
}

std::optional<std::string> SystemProbes::read_tunnel_address(
    const std::filesystem::path& vpn_dir) const {
  return hl::read_tunnel_address(vpn_dir);
}

}  // namespace hl
