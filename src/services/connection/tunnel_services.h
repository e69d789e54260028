#pragma once
// What the connection flows need beyond the application context: the engine control, the tunnel
// interface's counters and the task runtime. The running system's are installed by the setup hook
// (bound to the process's runtime); tests install an engine control over a fake helper and log.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime/runtime.h"
#include "platform/network_interfaces.h"
#include "services/openvpn/engine_control.h"

namespace hl {

struct TunnelServices {
  OpenVpnEngine* engine = nullptr;
  std::function<TrafficCounters(std::string_view interface)> interface_counters;
  // Blocking pool for the engine start and loops for the long-lived tasks. Without one, the engine
  // starts on the calling thread and detached tasks get threads of their own.
  Runtime* runtime = nullptr;
};

// The process's engine control and interface table, with `runtime`.
TunnelServices system_tunnel_services(Runtime* runtime = nullptr);

// The services the flows use: the system's until something else is installed.
TunnelServices tunnel_services();
void install_tunnel_services(TunnelServices services);

// Installs services for a scope (tests, benchmarks) and puts the previous ones back.
class ScopedTunnelServices {
 public:
  explicit ScopedTunnelServices(TunnelServices services);
  ~ScopedTunnelServices();
  ScopedTunnelServices(const ScopedTunnelServices&) = delete;
  ScopedTunnelServices& operator=(const ScopedTunnelServices&) = delete;

 private:
  TunnelServices previous_;
};

// Runs the engine start on the blocking pool and waits for it; a task that threw or was dropped
// is an `io` error with the runtime's description.
Result<std::string> run_engine_start(const TunnelServices& services, OpenVpnConnectInputs inputs);

// The tunnel's local address from the engine's log.
std::optional<std::string> engine_tunnel_address(const TunnelServices& services,
                                                 const std::filesystem::path& working_folder);

// Starts `task` without waiting for it; when no thread can be started for it, runs it here.
void spawn_detached(const TunnelServices& services, std::function<void()> task);
// Starts `loop` for the life of the runtime (or the process); it gets the stop request of the
// runtime's end.
void spawn_long_lived(const TunnelServices& services, std::function<void(std::stop_token)> loop);

}  // namespace hl
