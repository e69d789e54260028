#pragma once
// The running system's answers to the adoption questions of the application context.

#include "app/engine_probes.h"

namespace hl {

class SystemProbes final : public EngineProbes {
 public:
  EngineTunnel openvpn_tunnel(const std::filesystem::path& vpn_dir) const override;
  std::optional<std::string> find_tunnel_interface() const override;
  InterfaceCounters interface_traffic_counters(std::string_view alias) const override;
  std::optional<std::string> read_tunnel_address(
      const std::filesystem::path& vpn_dir) const override;
  void forget_ended_engine(const std::filesystem::path& vpn_dir) const override;
};

}  // namespace hl
