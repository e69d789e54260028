// How long the connect takes once the tunnel is up: the time from the engine logging
// "Initialization Sequence Completed" to start_connection returning (the engine wait noticing the
// line, the interface lookup, recording the tunnel in the status, the state file and the
// notification), beside the engine's own time from its start to that line. Runs against the
// namespace VPN server and the fake service reached through it, with the real helper (as root):
//
//   scripts/netns-vpn run -- <build>/bench/connection/connection_bench
//
// Besides Google Benchmark's table it prints the medians as
// "connect_overhead_ms=<median> engine_start_ms=<median>".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/openvpn/engine_log.h"
#include "services/tunnel_world.h"
#include "support/engine_timing.h"

namespace {

namespace fs = std::filesystem;
using hl::test::Instant;
using namespace std::chrono_literals;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::vector<double> overheads;
std::vector<double> engine_starts;

void BM_SuccessLineToConnectReturn(benchmark::State& state) {
  std::string reason;
  const auto fixture = hl::test::VpnFixture::from_environment(&reason);
  if (!fixture) {
    state.SkipWithError(reason.c_str());
    return;
  }
  auto world = hl::test::TunnelWorld::start(*fixture, HL_HELPER_APP, &reason);
  if (!world) {
    state.SkipWithError(reason.c_str());
    return;
  }
  const hl::AppContext& ctx = world->ctx;

  // The process's engine control, noting when the helper reports the engine started.
  Instant engine_started{};
  hl::EngineHooks hooks = hl::test::hooks_noting_engine_start(engine_started);
  hl::OpenVpnEngine engine(hooks);
  hl::TunnelServices services = hl::tunnel_services();
  services.engine = &engine;
  hl::ScopedTunnelServices installed(services);

  for (auto _ : state) {
    const auto run = hl::test::timed_connect(
        engine.engine_folder(ctx->vpn_dir) / std::string(hl::kOpenVpnLogFile),
        [&] { return hl::start_connection(ctx, "de-fra"); },
        [&] { hl::disconnect_tunnel(ctx, false); });
    if (const std::string failure = run.failure(); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(run.line_to_return()).count());
    overheads.push_back(hl::test::milliseconds(run.line_to_return()));
    engine_starts.push_back(hl::test::milliseconds(*run.success_line - engine_started));
    hl::disconnect_tunnel(ctx, false);
  }
  engine.disconnect(ctx->vpn_dir);
  state.counters["connect_overhead_ms"] = median(overheads);
  state.counters["engine_start_ms"] = median(engine_starts);
}
BENCHMARK(BM_SuccessLineToConnectReturn)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!overheads.empty()) {
    std::printf("connect_overhead_ms=%.2f engine_start_ms=%.2f\n", median(overheads),
                median(engine_starts));
  }
  return 0;
}
