// How long a connect takes to notice that the tunnel is up: the time from the engine logging
// "Initialization Sequence Completed" to openvpn_connect returning (the log poll and the interface
// lookup), reported beside the engine's own time from its start to that line. Runs against the
// namespace VPN server through the real helper (as root):
//
//   scripts/netns-vpn run -- <build>/bench/openvpn/openvpn_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double ms(Instant::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Notices the success line within about a millisecond of the engine writing it.
class MarkerWatch {
 public:
  explicit MarkerWatch(fs::path log)
      : thread_([this, log = std::move(log)] {
          while (!stop_) {
            if (hl::read_openvpn_log(log).find(hl::kOpenVpnSuccessMarker) != std::string::npos) {
              seen_ = std::chrono::steady_clock::now();
              return;
            }
            std::this_thread::sleep_for(500us);
          }
        }) {}
  std::optional<Instant> finish() {
    stop_ = true;
    thread_.join();
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::optional<Instant> seen_;
  std::thread thread_;
};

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
  hl::EngineHooks hooks = hl::system_engine_hooks();
  auto helper_request = hooks.helper_request;
  hooks.helper_request = [&](const std::string& program, const std::vector<std::string>& args,
                             bool detach) {
    auto reply = helper_request(program, args, detach);
    engine_started = std::chrono::steady_clock::now();
    return reply;
  };
  hl::OpenVpnEngine engine(hooks);
  const hl::OpenVpnConnectInputs inputs{working, slurp(fixture->profile), fixture->user,
                                        fixture->password, false};

  double init_to_return = 0, start_to_init = 0;
  for (auto _ : state) {
    MarkerWatch watch(engine.engine_folder(working) / std::string(hl::kOpenVpnLogFile));
    auto up = engine.connect(inputs);
    const Instant returned = std::chrono::steady_clock::now();
    const auto init = watch.finish();
    if (!up.ok() || !init) {
      state.SkipWithError(up.ok() ? "the success line was not seen"
                                  : hl::display_app_error(up.error()).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - *init).count());
    init_to_return += ms(returned - *init);
    start_to_init += ms(*init - engine_started);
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
