#include "privileged/engine_host.h"
#include "services/openvpn/option_probe.h"

namespace hl {

// The helper's waited run, in the client's own process: no input, both streams captured and
// bounded, the engine and what it starts ended at the time limit.
std::optional<std::string> run_engine_help(const std::filesystem::path& engine,
                                           std::chrono::milliseconds timeout) {
  auto run = run_engine_waited(engine, {"--help"}, engine.parent_path(), std::nullopt, timeout);
  if (!run.ok() || run.value().wait_failure) return std::nullopt;
  return run.value().out + run.value().err;
}

}  // namespace hl
