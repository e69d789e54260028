#include "main/system_probes.h"

#include "platform/network_interfaces.h"
#include "services/openvpn/engine_control.h"

namespace hl {

EngineTunnel SystemProbes::openvpn_tunnel(const std::filesystem::path& vpn_dir) const {
  return process_openvpn_engine().follow(vpn_dir).tunnel;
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
  // The engine's log lives where the engine control keeps it (the helper's run folder on Linux),
  // which it resolves from the working folder.
  return hl::openvpn_local_ip(vpn_dir);
}

void SystemProbes::forget_ended_engine(const std::filesystem::path& vpn_dir) const {
  process_openvpn_engine().forget_ended(vpn_dir);
}

}  // namespace hl
