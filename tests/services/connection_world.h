#pragma once
// The connection flows' world for integration tests: the fake service on loopback, signed in as the
// demo account; the real engine control over a scripted helper, process table and log
// (fake_engine_system.h); a runtime whose blocking pool runs the engine start; everything on one
// virtual clock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/client/api_client.h"
#include "app/app_context.h"
#include "core/runtime/runtime.h"
#include "core/state/session_file.h"
#include "core/state/state_file.h"
#include "fake_engine_system.h"
#include "services/connection/live_status.h"
#include "services/connection/tunnel_services.h"
#include "support/fake_service.h"

namespace hl::test {

inline constexpr std::string_view kSuccessLog =
    "PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.6 255.255.255.0'\n"
    "2026-12-14 22:34:45 Initialization Sequence Completed\n";

inline StoredProfile stored_profile(std::string id, std::string city, std::string country,
                                    std::optional<std::uint64_t> server_id) {
  StoredProfile p;
  p.id = std::move(id);
  p.name = p.id + " node";
  p.city = std::move(city);
  p.country_code = std::move(country);
  p.server_id = server_id;
  return p;
}

// Frankfurt (node 11) and Amsterdam (node 21) of the demo catalogue, and one without a node.
inline std::vector<StoredProfile> demo_profiles() {
  return {stored_profile("de-fra", "Frankfurt", "DE", 11),
          stored_profile("nl-ams", "Amsterdam", "NL", 21),
          stored_profile("xx-none", "", "", std::nullopt)};
}

class ConnectionWorld {
 public:
  static constexpr std::string_view kEmail = "demo@example.com";

  // Where the demo account's token is at the start: already on the client, or only in the
  // session file a sign-in of an earlier run left.
  enum class Token { OnTheClient, InTheSessionFile };

  explicit ConnectionWorld(Token token = Token::OnTheClient) {
    FakeServiceOptions options;
    options.seed = demo_seed();
    options.keep_alive_timeout = std::chrono::seconds(1);
    service = std::make_unique<FakeService>(std::move(options));

    AppState state;
    state.settings = default_app_settings();
    state.settings.base_url = service->base_url();
    state.profiles = demo_profiles();
    EXPECT_TRUE(save_app_state(data_dir() / "app-state.json", state).ok());
    if (token == Token::InTheSessionFile) {
      StoredSession session{service->issue_token(kEmail), std::string(kEmail), "Demo", 1,
                            api::normalize_base_url(service->base_url()).value()};
      EXPECT_TRUE(write_session_file(data_dir() / "session.json", session).ok());
    }
    auto built = new_app_context(data_dir(), kDefaultBaseUrl, no_engine, sys.clock);
    EXPECT_TRUE(built.ok());
    ctx = std::move(built).value();
    if (token == Token::OnTheClient) {
      api::set_api_token(*ctx->api.lock(), service->issue_token(kEmail));
    }

    sys.on_start = [this] {
      sys.set_alive(kEnginePid, true);
      sys.write_pid("4242\n");
      sys.write_log(start_log);
    };
    installed.emplace(TunnelServices{&engine,
                                     [this](std::string_view) {
                                       if (on_counters) on_counters();
                                       std::lock_guard lock(counters_mutex);
                                       return counters;
                                     },
                                     &runtime});
  }

  ~ConnectionWorld() {
    join_background();
    installed.reset();
    // The flag is process-wide: leave it cleared for the next test.
    clear_connect_cancel();
  }

  std::filesystem::path data_dir() const { return sys.dir.path() / "data"; }

  void set_counters(std::uint64_t rx, std::uint64_t tx) {
    std::lock_guard lock(counters_mutex);
    counters = {rx, tx};
  }

  ConnectionStatus status() { return ctx->status.snapshot(); }
  AppState state() { return ctx->state.snapshot(); }
  AppState state_on_disk() { return load_app_state(ctx->state_path); }

  // Runs `fn` on its own thread and moves virtual time on in `step`s while it sleeps there, until
  // it returns (at most `limit` of virtual time).
  template <typename F>
  auto drive(F fn, Clock::Duration step = std::chrono::milliseconds(100),
             Clock::Duration limit = std::chrono::seconds(120)) -> decltype(fn()) {
    std::optional<decltype(fn())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(fn());
      done = true;
    });
    for (Clock::Duration spent{0}; !done && spent < limit;) {
      if (sys.clock.sleepers() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      sys.clock.advance(step);
      spent += step;
    }
    worker.join();
    return std::move(*result);
  }

  // Runs `fn` beside the flow under test; joined by join_background() or at the end.
  void in_background(std::function<void()> fn) { background.emplace_back(std::move(fn)); }
  void join_background() {
    for (auto& t : background)
      t.join();
    background.clear();
  }

  // The request paths the service saw, in order.
  std::vector<std::string> request_paths() const {
    std::vector<std::string> out;
    for (const auto& r : service->requests())
      out.push_back(r.method + " " + r.path);
    return out;
  }

  // Waits (real time) until the service has seen a request for `path`.
  bool wait_for_request(std::string_view path) const {
    for (int i = 0; i < 5000; ++i) {
      for (const auto& r : service->requests()) {
        if (r.path == path) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  FakeSystem sys;
  std::unique_ptr<FakeService> service;
  NoEngineProbes no_engine;
  OpenVpnEngine engine{with_process_cancel_flag(sys.hooks)};
  std::string start_log{kSuccessLog};
  std::function<void()> on_counters;
  Runtime runtime{RuntimeOptions{2, 2}};
  AppContext ctx;

 private:
  // The flows cancel through the process-wide flag.
  static EngineHooks with_process_cancel_flag(EngineHooks hooks) {
    hooks.cancel = &connect_cancel_flag();
    return hooks;
  }

  std::vector<std::thread> background;
  std::mutex counters_mutex;
  TrafficCounters counters{1000, 2000};
  std::optional<ScopedTunnelServices> installed;
};

}  // namespace hl::test
