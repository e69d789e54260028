#include "app/app_context.h"

#include <utility>

#include "core/fs.h"
#include "core/state/bookkeeping.h"
#include "core/state/session_file.h"
#include "core/state/state_file.h"
#include "core/text.h"

namespace hl {

AppContextData::AppContextData(api::ApiClient client, std::filesystem::path session,
                               std::filesystem::path state_file, AppState loaded,
                               ConnectionStatus initial, std::filesystem::path vpn,
                               Clock& time_source)
    : api(std::move(client), "api"),
      session_path(std::move(session)),
      state_path(std::move(state_file)),
      state(std::move(loaded), "state"),
      status(std::move(initial), "status"),
      server_rows("server_rows"),
      server_cache("server_cache"),
      vpn_dir(std::move(vpn)),
      interface_check("interface_check"),
      public_ip_cache("public_ip_cache"),
      public_ip_baseline("public_ip_baseline"),
      tunnel_start_counters("tunnel_start_counters"),
      api_base_url(api.lock()->base_url),
      clock(time_source) {}

namespace {

std::string_view without_blanks_and_slashes(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  return text;
}

}  // namespace

bool takes_default_base_url(std::string_view stored) {
  std::string_view text = without_blanks_and_slashes(stored);
  return text.empty() || text == kDevelopmentBaseUrl;
}

bool repair_base_url(AppSettings& settings, std::string_view default_base_url) {
  std::string repaired(takes_default_base_url(settings.base_url)
                           ? default_base_url
                           : without_blanks_and_slashes(settings.base_url));
  if (repaired == settings.base_url) return false;
  settings.base_url = std::move(repaired);
  return true;
}

bool repair_schedule_time(AppSettings& settings) {
  if (!settings.schedule_time) return false;
  auto normal = normalize_schedule_time(*settings.schedule_time);
  if (!normal) {
    settings.schedule_time.reset();
    settings.schedule_enabled = false;
    return true;
  }
  if (*normal == *settings.schedule_time) return false;
  settings.schedule_time = std::move(*normal);
  return true;
}

ConnectionStatus initial_connection_status(const StoredConnection& stored,
                                           const std::filesystem::path& vpn_dir,
                                           const EngineProbes& probes, std::int64_t now) {
  ConnectionStatus status;
  // The protocol is compared exactly: only a tunnel this client recorded is adopted.
  if (stored.protocol != std::optional<std::string>("openvpn")) return status;
  if (!probes.openvpn_is_connected(vpn_dir)) return status;
  status.state = ConnectionState::Connected;
  status.since = stored.since.value_or(now);
  status.profile_id = stored.profile_id;
  status.interface = probes.find_tunnel_interface();
  if (status.interface) {
    InterfaceCounters counters = probes.interface_traffic_counters(*status.interface);
    status.rx_bytes = counters.rx_bytes;
    status.tx_bytes = counters.tx_bytes;
    status.local_ip = probes.read_tunnel_address(vpn_dir);
  }
  status.protocol = "openvpn";
  return status;
}

Result<AppContext> new_app_context(std::filesystem::path data_folder,
                                   std::string_view default_base_url, const EngineProbes& probes,
                                   Clock& clock) {
  std::filesystem::path vpn_dir = data_folder / "vpn";
  std::filesystem::path session_path = data_folder / "session.json";
  std::filesystem::path state_path = data_folder / "app-state.json";

  // A save cut short by the end of an earlier run leaves its temporary file; the session's holds
  // the token.
  remove_leftover_temporaries(state_path);
  remove_leftover_temporaries(session_path);

  AppState state = load_app_state(state_path);
  bool changed = repair_base_url(state.settings, default_base_url);
  changed = repair_schedule_time(state.settings) || changed;
  if (changed) {
    // A failed write changes nothing for this run: the repaired values are used from memory
    // and reach the file with the next successful save.
    (void)save_app_state(state_path, state);
  }

  HL_TRY(api::ApiClient client, api::new_api_client(state.settings.base_url));
  // The signed-in session carries over from the last run for every user of the service: the
  // connect and the schedule need it as much as the account view. From here on only sign-in,
  // sign-out and the account check change the token, each together with the file (D9: a token
  // only for the base URL that issued it).
  if (std::optional<StoredSession> session = read_session_file(session_path);
      session && session->base_url == client.base_url) {
    api::set_api_token(client, std::move(session->token));
  }

  ConnectionStatus initial =
      initial_connection_status(state.connection, vpn_dir, probes, clock.now_unix());

  // An adopted tunnel's earlier traffic was counted by the run that started it, if at all; this
  // run counts from what the device shows now.
  std::optional<TunnelStartCounters> start_counters;
  if (initial.since) {
    start_counters =
        TunnelStartCounters{initial.profile_id, *initial.since, initial.rx_bytes, initial.tx_bytes};
  }
  auto ctx = std::make_shared<AppContextData>(std::move(client), std::move(session_path),
                                              std::move(state_path), std::move(state),
                                              std::move(initial), std::move(vpn_dir), clock);
  *ctx->tunnel_start_counters.lock() = std::move(start_counters);
  return ctx;
}

}  // namespace hl
