// How long a connect takes to notice that the tunnel is up: the time from the engine logging
// "Initialization Sequence Completed" to openvpn_connect returning (the log poll and the interface
// lookup), reported beside the engine's own time from its start to that line. Runs against the
// namespace VPN server through the real helper (as root):
//
//   scripts/netns-vpn run -- <build>/bench/openvpn/openvpn_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"
#include "support/engine_timing.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace {

namespace fs = std::filesystem;
using hl::test::Instant;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void BM_InitToConnectReturn(benchmark::State& state) {
  std::string reason;
  const auto fixture = hl::test::VpnFixture::from_environment(&reason);
  if (!fixture) {
    state.SkipWithError(reason.c_str());
    return;
  }
  hl::test::TempDir data;
  const fs::path working = data.path() / "vpn";
  hl::set_config_directory(working);
  ::setenv("HARROWLYNE_HELPER_EXE", HL_HELPER_APP, 1);

  // The system's engine control, noting when the helper reports the engine started.
  Instant engine_started{};
  hl::EngineHooks hooks = hl::test::hooks_noting_engine_start(engine_started);
  hl::OpenVpnEngine engine(hooks);
  const hl::OpenVpnConnectInputs inputs{working, slurp(fixture->profile), fixture->user,
                                        fixture->password, false};

  double init_to_return = 0, start_to_init = 0;
  for (auto _ : state) {
    const auto run = hl::test::timed_connect(
        engine.engine_folder(working) / std::string(hl::kOpenVpnLogFile),
        [&] { return engine.connect(inputs); }, [&] { engine.disconnect(working); });
    if (const std::string failure = run.failure(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(run.line_to_return()).count());
    init_to_return += hl::test::milliseconds(run.line_to_return());
    start_to_init += hl::test::milliseconds(*run.success_line - engine_started);
    engine.disconnect(working);
  }
  engine.disconnect(working);
  hl::stop_helper();
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["init_to_return_ms"] = init_to_return / n;
    state.counters["engine_start_to_init_ms"] = start_to_init / n;
  }
}
BENCHMARK(BM_InitToConnectReturn)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
