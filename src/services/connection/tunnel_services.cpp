/*
 * Holds one process-wide TunnelServices under a mutex. It is filled lazily with the system's
 * engine and interface counters and no runtime. Engine starts and background tasks go through the
 * installed runtime, or else run on the calling thread or on a detached one. tunnel_services
 * returns a copy, so a later install does not change services already taken. ScopedTunnelServices
 * saves that copy when constructed and reinstalls it when destroyed.
 */
#include "services/connection/tunnel_services.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ifconfig_address.h"

namespace hl {
namespace {

struct Installed {
  std::mutex mutex;
  std::optional<TunnelServices> services;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

}  // namespace

TunnelServices system_tunnel_services(Runtime* runtime) {
  TunnelServices services;
  services.engine = &process_openvpn_engine();
  services.interface_counters = [](std::string_view name) {
    return interface_traffic_counters(name);
  };
  services.runtime = runtime;
  return services;
}

TunnelServices tunnel_services() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  // The lazy default has no runtime, so until something is installed, engine starts run on the
  // caller and tasks get threads of their own.
  if (!slot.services) slot.services = system_tunnel_services();
  return *slot.services;
}

void install_tunnel_services(TunnelServices services) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  slot.services = std::move(services);
}

ScopedTunnelServices::ScopedTunnelServices(TunnelServices services) : previous_(tunnel_services()) {
  install_tunnel_services(std::move(services));
}

ScopedTunnelServices::~ScopedTunnelServices() {
  install_tunnel_services(std::move(previous_));
}

Result<std::string> run_engine_start(const TunnelServices& services, OpenVpnConnectInputs inputs) {
  OpenVpnEngine* engine = services.engine;
  auto body = [engine, inputs = std::move(inputs)]() { return engine->connect(inputs); };
  if (services.runtime != nullptr) return services.runtime->run_blocking(std::move(body));
  // Without a runtime, an exception from the engine is turned into an io error instead of being
  // passed up.
  try {
    return body();
  } catch (...) {
    return AppError::io(detail::describe_task_failure(std::current_exception()));
  }
}

std::optional<std::string> engine_tunnel_address(const TunnelServices& services,
                                                 const std::filesystem::path& working_folder) {
  return read_tunnel_address(services.engine->engine_folder(working_folder));
}

void spawn_detached(const TunnelServices& services, std::function<void()> task) {
  if (services.runtime != nullptr) {
    services.runtime->spawn_command_or_run_here(std::move(task));
    return;
  }
  // Any exception from the detached task is swallowed so it cannot end the process.
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  }).detach();
}

void spawn_long_lived(const TunnelServices& services, std::function<void(std::stop_token)> loop) {
  if (services.runtime != nullptr) {
    services.runtime->spawn_loop(std::move(loop));
    return;
  }
  // A plain thread gets a token that can never be stopped, so the loop runs for the life of the
  // process.
  std::thread([loop = std::move(loop)] { loop(std::stop_token{}); }).detach();
}

}  // namespace hl
