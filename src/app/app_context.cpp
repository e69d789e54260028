#include "app/app_context.h"

#include <algorithm>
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

std::int64_t wall_seconds_between(std::int64_t from, std::int64_t to) {
  constexpr std::uint64_t kCentury = 100ull * 366 * 24 * 3600;
  if (to <= from) return 0;
  // Two's complement: the unsigned difference is exact for any pair.
  const std::uint64_t seconds = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
  return static_cast<std::int64_t>(std::min(seconds, kCentury));
}

std::optional<AdoptedTunnel> adopt_running_tunnel(const StoredConnection& stored,
                                                  const std::filesystem::path& vpn_dir,
                                                  const EngineProbes& probes, std::int64_t now_unix,
                                                  MonotonicInstant now) {
  // The protocol is compared exactly: only a tunnel this client recorded is adopted.
  if (stored.protocol != std::optional<std::string>("openvpn")) return std::nullopt;
  // An engine that restarts its tunnel is adopted too: it is this user's, and the status follows
  // it from here.
  const EngineTunnel tunnel = probes.openvpn_tunnel(vpn_dir);
  if (tunnel == EngineTunnel::Ended) return std::nullopt;
  AdoptedTunnel adopted;
  ConnectionStatus& status = adopted.status;
  status.state =
      tunnel == EngineTunnel::Up ? ConnectionState::Connected : ConnectionState::Connecting;
  status.since = stored.since.value_or(now_unix);
  status.profile_id = stored.profile_id;
  status.interface = tunnel == EngineTunnel::Up ? probes.find_tunnel_interface() : stored.interface;
  status.protocol = "openvpn";

  InterfaceCounters device;
  if (status.interface) {
    device = probes.interface_traffic_counters(*status.interface);
    status.local_ip = probes.read_tunnel_address(vpn_dir);
  }
  TunnelStartCounters& start = adopted.start;
  start.profile_id = status.profile_id;
  start.since = *status.since;
  start.rx_bytes = stored.rx_bytes_at_start.value_or(device.rx_bytes);
  start.tx_bytes = stored.tx_bytes_at_start.value_or(device.tx_bytes);
  start.started = now - std::chrono::seconds(wall_seconds_between(*status.since, now_unix));
  const InterfaceCounters counted = start.counted(device.rx_bytes, device.tx_bytes);
  status.rx_bytes = counted.rx_bytes;
  status.tx_bytes = counted.tx_bytes;

  if (stored.baseline_ip && !stored.baseline_ip->empty()) {
    adopted.baseline = api::PublicIp{*stored.baseline_ip, "", std::nullopt};
  }
  return adopted;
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

  std::optional<AdoptedTunnel> adopted = adopt_running_tunnel(
      state.connection, vpn_dir, probes, clock.now_unix(), clock.now_monotonic());
  // A tunnel that ended while no run was there to see it leaves nothing behind either (its
  // profile holds the server's inline keys).
  if (!adopted && state.connection.protocol == std::optional<std::string>("openvpn")) {
    probes.forget_ended_engine(vpn_dir);
  }
  auto ctx = std::make_shared<AppContextData>(
      std::move(client), std::move(session_path), std::move(state_path), std::move(state),
      adopted ? adopted->status : ConnectionStatus{}, std::move(vpn_dir), clock);
  if (adopted) {
    *ctx->tunnel_start_counters.lock() = std::move(adopted->start);
    *ctx->public_ip_baseline.lock() = std::move(adopted->baseline);
  }
  return ctx;
}

}  // namespace hl
