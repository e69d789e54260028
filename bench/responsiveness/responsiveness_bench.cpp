// How the backend answers when the service does not: the commands that need no service, and a
// cancel of a connect, each on a good service and on one that takes every request and never
// answers, in the same run. Commands go through the real dispatcher and runtime; the service is
// the fake one on loopback; the engine control runs over a scripted system whose engine never
// comes up, so a connect on the good service waits for the engine until it is cancelled.
//
//   <build>/bench/responsiveness/responsiveness_bench
//
// Prints "idle_command_ms=<p99> idle_command_ms_stalled=<p99>" (get_settings and app_info while
// 20 service commands hang; goal below 50 ms) and "cancel_connect_ms=<max>
// cancel_stalled_connect_ms=<max>" (from the cancel to the status reading disconnected; goal below
// 1000 ms).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "commands/dispatch.h"
#include "core/runtime/runtime.h"
#include "core/state/state_file.h"
#include "services/connection/live_status.h"
#include "services/connection/tunnel_services.h"
#include "services/fake_engine_system.h"
#include "support/fake_service.h"

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::size_t kStuckCommands = 20;
constexpr int kIdleCalls = 200;
constexpr int kCancels = 10;

double ms_since(Instant start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

class Bench {
 public:
  Bench() {
    hl::AppState state;
    state.settings = hl::default_app_settings();
    state.settings.base_url = service_.base_url();
    state.profiles = {profile()};
    (void)hl::save_app_state(data() / "app-state.json", state);
    auto built = hl::new_app_context(data(), hl::kDefaultBaseUrl, probes_, hl::system_clock());
    if (!built) return;
    ctx_ = std::move(built).value();
    hl::api::set_api_token(*ctx_->api.lock(), service_.issue_token("demo@example.com"));

    // The engine is started and never reports the tunnel up; it ends when stopped.
    sys_.hooks.clock = &hl::system_clock();
    sys_.hooks.cancel = &hl::connect_cancel_flag();
    sys_.on_start = [this] {
      sys_.set_alive(hl::test::kEnginePid, true);
      sys_.write_pid("4242\n");
      sys_.write_log("still starting\n");
    };
    engine_ = std::make_unique<hl::OpenVpnEngine>(sys_.hooks);
    installed_.emplace(hl::TunnelServices{
        engine_.get(), [](std::string_view) { return hl::TrafficCounters{}; }, &runtime_});
  }

  bool ready() const { return ctx_ != nullptr && service_.running(); }

  // Dispatches a command; the future carries its reply.
  std::shared_future<hl::CommandReply> start(std::string_view name,
                                             nlohmann::json args = nlohmann::json::object()) {
    auto replied = std::make_shared<std::promise<hl::CommandReply>>();
    std::shared_future<hl::CommandReply> reply = replied->get_future().share();
    hl::dispatch_command(ctx_, runtime_, name, std::move(args),
                         [replied](hl::CommandReply r) { replied->set_value(std::move(r)); });
    return reply;
  }

  // p99 of get_settings and app_info, dispatch to reply.
  double idle_command_p99() {
    std::vector<double> times;
    for (int i = 0; i < kIdleCalls; ++i) {
      const Instant t0 = std::chrono::steady_clock::now();
      start(i % 2 ? "app_info" : "get_settings").wait();
      times.push_back(ms_since(t0));
    }
    return percentile(std::move(times), 0.99);
  }

  double idle_command_p99_stalled() {
    service_.set_fault("", "*", hl::test::Fault::Stall);
    std::vector<std::shared_future<hl::CommandReply>> stuck;
    for (std::size_t i = 0; i < kStuckCommands; ++i)
      stuck.push_back(start(i % 2 ? "list_invoices" : "list_tickets"));
    if (!service_.wait_for_stalled(kStuckCommands, 30s)) {
      std::fprintf(stderr, "only %zu service commands reached the service\n", service_.stalled());
    }
    const double p99 = idle_command_p99();
    service_.clear_faults();
    for (auto& reply : stuck)
      reply.wait();
    return p99;
  }

  // The slowest of a few cancels: from cancel_connect to the status reading disconnected.
  // Stalled: the service takes the connect's first request and never answers. Good: the service
  // answers and the connect waits for the engine.
  double cancel_ms(bool stalled) {
    double worst = 0;
    for (int i = 0; i < kCancels; ++i) {
      const std::size_t starts = sys_.engine_starts();
      if (stalled) service_.set_fault("", "*", hl::test::Fault::Stall);
      auto connect = start("connect_vpn", {{"profileId", "bench"}});
      const bool waiting = stalled ? service_.wait_for_stalled(1, 30s) : wait_for_engine(starts);
      if (!waiting) {
        std::fprintf(stderr, "the connect never reached the step to cancel\n");
        service_.clear_faults();
        connect.wait();
        return -1;
      }
      const Instant t0 = std::chrono::steady_clock::now();
      start("cancel_connect");
      while (ctx_->status.snapshot().state != hl::ConnectionState::Disconnected)
        std::this_thread::sleep_for(50us);
      worst = std::max(worst, ms_since(t0));
      service_.clear_faults();
      connect.wait();
    }
    return worst;
  }

 private:
  static hl::StoredProfile profile() {
    hl::StoredProfile p;
    p.id = "bench";
    p.name = "Frankfurt";
    p.city = "Frankfurt";
    p.country_code = "DE";
    p.server_id = 11;
    return p;
  }

  bool wait_for_engine(std::size_t starts_before) {
    for (int i = 0; i < 30'000; ++i) {
      if (sys_.engine_starts() > starts_before) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::filesystem::path data() const { return sys_.dir.path() / "data"; }

  hl::test::FakeSystem sys_;
  hl::test::FakeService service_{hl::test::FakeServiceOptions{.seed = hl::test::demo_seed()}};
  hl::NoEngineProbes probes_;
  std::unique_ptr<hl::OpenVpnEngine> engine_;
  hl::Runtime runtime_;
  hl::AppContext ctx_;
  std::optional<hl::ScopedTunnelServices> installed_;
};

}  // namespace

int main() {
  Bench bench;
  if (!bench.ready()) {
    std::fprintf(stderr, "responsiveness_bench: could not set up the fake service and context\n");
    return 1;
  }
  const double idle = bench.idle_command_p99();
  const double idle_stalled = bench.idle_command_p99_stalled();
  std::printf("idle_command_ms=%.2f idle_command_ms_stalled=%.2f\n", idle, idle_stalled);
  const double cancel = bench.cancel_ms(false);
  const double cancel_stalled = bench.cancel_ms(true);
  std::printf("cancel_connect_ms=%.2f cancel_stalled_connect_ms=%.2f\n", cancel, cancel_stalled);
  std::fflush(stdout);
  return 0;
}
