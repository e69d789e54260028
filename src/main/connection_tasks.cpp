/*
 * Fills the connection tasks with the running system's flows: the runtime hook installs tunnel
 * services built on that runtime, and the other two hand straight to the connection services.
 */
#include "main/connection_tasks.h"

#include <utility>

#include "services/connection/monitor.h"
#include "services/connection/schedule.h"
#include "services/connection/tunnel_services.h"

namespace hl {

ConnectionTasks system_connection_tasks() {
  ConnectionTasks tasks;
  tasks.use_runtime = [](Runtime& runtime) {
    install_tunnel_services(system_tunnel_services(&runtime));
  };
  tasks.run_schedule_loop = [](AppContext ctx, std::stop_token stop) {
    run_schedule_loop(std::move(ctx), std::move(stop));
  };
  tasks.spawn_connection_monitor = spawn_connection_monitor;
  return tasks;
}

}  // namespace hl
