#pragma once
// What building the application context asks of the platform and of the engine control to decide
// whether a tunnel left up by an earlier run is still there, and to describe it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// Where the engine recorded for a working folder stands: ended (or never started), running with
// its tunnel down (starting, or restarting after its server stopped answering), or up.
enum class EngineTunnel { Ended, Down, Up };

struct InterfaceCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

class EngineProbes {
 public:
  virtual ~EngineProbes() = default;
  // Up when the engine's PID file names a live process whose log's last word on its tunnel is
  // that it is up, and the tunnel interface exists; down while that process runs otherwise. Never
  // fails.
  virtual EngineTunnel openvpn_tunnel(const std::filesystem::path& vpn_dir) const = 0;
  // The alias of the tunnel's network interface, when there is one.
  virtual std::optional<std::string> find_tunnel_interface() const = 0;
  // Byte counters of the interface; 0 and 0 when there is no such interface.
  virtual InterfaceCounters interface_traffic_counters(std::string_view alias) const = 0;
  // The tunnel's local address from the engine's log in `vpn_dir`, when it can be read.
  virtual std::optional<std::string> read_tunnel_address(
      const std::filesystem::path& vpn_dir) const = 0;
  // For a recorded tunnel whose engine ended while no run of the client was there to see it:
  // removes what is left of its working files in `vpn_dir`, as the end of a tunnel does.
  virtual void forget_ended_engine(const std::filesystem::path& /*vpn_dir*/) const {}
};

// Finds no engine: nothing is ever adopted. Used until a platform provides real probes.
class NoEngineProbes final : public EngineProbes {
 public:
  EngineTunnel openvpn_tunnel(const std::filesystem::path&) const override {
    return EngineTunnel::Ended;
  }
  std::optional<std::string> find_tunnel_interface() const override { return std::nullopt; }
  InterfaceCounters interface_traffic_counters(std::string_view) const override { return {}; }
  std::optional<std::string> read_tunnel_address(const std::filesystem::path&) const override {
    return std::nullopt;
  }
};

}  // namespace hl
