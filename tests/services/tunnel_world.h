#pragma once
// The connection flows on the real system beside the namespace VPN fixture: the fake service over
// HTTPS through the fixture (fixture_service.h), a context signed in as the demo account with two
// profiles of the demo catalogue, the process's engine control (the real helper, launched directly
// by this root process, and Debian's engine) and a runtime. Shared by the netns tests and the
// connect benchmark.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/client/api_client.h"
#include "app/app_context.h"
#include "core/runtime/runtime.h"
#include "core/state/state_file.h"
#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "services/connection/tunnel_services.h"
#include "support/fixture_service.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl::test {

inline StoredProfile fixture_profile(std::string id, std::string city, std::string country,
                                     std::uint64_t server_id) {
  StoredProfile p;
  p.id = std::move(id);
  p.name = p.id;
  p.city = std::move(city);
  p.country_code = std::move(country);
  p.server_id = server_id;
  return p;
}

class TunnelWorld {
 public:
  // None with the reason when the fixture or the service is missing. `helper_app` is the
  // executable the helper is launched from.
  static std::unique_ptr<TunnelWorld> start(const VpnFixture& fixture, const char* helper_app,
                                            std::string* error) {
    std::unique_ptr<TunnelWorld> w(new TunnelWorld());
    w->service = FixtureService::start(fixture, error);
    if (!w->service) return nullptr;
    // The helper takes the working folder at its launch and accepts engine paths only inside it.
    set_config_directory(w->data.path() / "vpn");
    ::setenv("HARROWLYNE_HELPER_EXE", helper_app, 1);

    AppState state;
    state.settings = default_app_settings();
    state.settings.base_url = w->service->base_url();
    state.settings.ip_check_enabled = true;
    state.profiles = {fixture_profile("de-fra", "Frankfurt", "DE", 11),
                      fixture_profile("nl-ams", "Amsterdam", "NL", 21)};
    if (!save_app_state(w->data.path() / "app-state.json", state).ok()) {
      *error = "cannot write the state file";
      return nullptr;
    }
    auto built = new_app_context(w->data.path(), kDefaultBaseUrl, w->probes);
    if (!built.ok()) {
      *error = debug_app_error(built.error());
      return nullptr;
    }
    w->ctx = std::move(built).value();
    api::set_api_token(*w->ctx->api.lock(), w->service->service().issue_token("demo@example.com"));
    w->installed.emplace(system_tunnel_services(&w->runtime));
    return w;
  }

  ~TunnelWorld() {
    if (ctx) openvpn_stop(ctx->vpn_dir);
    installed.reset();
    stop_helper();
  }

  TempDir data;
  std::unique_ptr<FixtureService> service;
  NoEngineProbes probes;
  Runtime runtime{RuntimeOptions{2, 2}};
  AppContext ctx;

 private:
  TunnelWorld() = default;
  std::optional<ScopedTunnelServices> installed;
};

}  // namespace hl::test
