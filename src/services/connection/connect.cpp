#include "services/connection/connect.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "app/state_ops.h"
#include "core/runtime/clock.h"
#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"
#include "services/connection/disconnect.h"
#include "services/connection/live_status.h"
#include "services/connection/monitor.h"
#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"

namespace hl {
namespace {

// One connect at a time in the process, from its start to its outcome. Entering forgets the
// cancels asked for before this connect was, and any asked for since then ends it at whatever
// step it is, the take-down of another profile's tunnel and the wait for its turn included. A
// connect asked for while a cancelled one is still winding down waits for that one to end instead
// of being refused: by then the status reads disconnected, and the new connect is what the user
// wants.
class ConnectGate {
 public:
  // `asked_at`: the cancel count when the connect was asked for. Fails with `already_running`
  // while another connect runs, and with `cancelled` when a cancel came since `asked_at`.
  static Result<ConnectGate> enter(std::uint64_t asked_at) {
    Shared& shared = state();
    std::unique_lock lock(shared.mutex);
    // Only a release can end the wait (nothing clears the cancel while the gate is held), and it
    // notifies under this mutex.
    shared.released.wait(lock, [&] { return !shared.busy || !connect_cancel_requested(); });
    if (shared.busy) return AppError::already_running();
    clear_connect_cancel();
    // After the clear: a request counted later has set the flag again.
    if (connect_cancel_count() != asked_at) return AppError::cancelled();
    shared.busy = true;
    return ConnectGate();
  }
  ConnectGate(ConnectGate&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ConnectGate(const ConnectGate&) = delete;
  ConnectGate& operator=(const ConnectGate&) = delete;
  ConnectGate& operator=(ConnectGate&&) = delete;
  ~ConnectGate() {
    if (!held_) return;
    Shared& shared = state();
    {
      std::lock_guard lock(shared.mutex);
      shared.busy = false;
    }
    shared.released.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable released;
    bool busy = false;
  };
  ConnectGate() = default;
  static Shared& state() {
    static Shared shared;
    return shared;
  }
  bool held_ = true;
};

Result<StoredProfile> choose_profile(const AppContext& ctx,
                                     const std::optional<std::string>& profile_id) {
  std::vector<StoredProfile> profiles = read_profiles(ctx);
  if (profile_id) {
    for (StoredProfile& profile : profiles) {
      if (profile.id == *profile_id) return std::move(profile);
    }
    return AppError::profile_not_found(*profile_id);
  }
  const std::optional<std::string> last = ctx->state.lock()->last_connected;
  if (last) {
    for (StoredProfile& profile : profiles) {
      if (profile.id == *last) return std::move(profile);
    }
  }
  if (profiles.empty()) return AppError::no_profile();
  return std::move(profiles.front());
}

enum class RunningTunnel { None, Other };

Result<RunningTunnel> running_tunnel_test(const AppContext& ctx, const std::string& chosen) {
  auto status = ctx->status.lock();
  // A tunnel whose engine is restarting it is replaced like one that is up, the chosen profile's
  // too: the user asked for a connection now.
  if (is_reconnecting(*status)) return RunningTunnel::Other;
  switch (status->state) {
    case ConnectionState::Connecting:
      return AppError::already_running();
    case ConnectionState::Connected:
      if (status->profile_id == chosen) return AppError::already_running();
      return RunningTunnel::Other;
    default:
      return RunningTunnel::None;
  }
}

Status unless_cancelled() {
  if (connect_cancel_requested()) return AppError::cancelled();
  return {};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// `count` digits at `pos` as a number, or -1.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<CalendarDate> rfc3339_date(std::string_view t) {
  // 0000-00-00T00:00:00 is the fixed part: 19 characters.
  if (t.size() < 20) return std::nullopt;
  const CalendarDate date{digits_at(t, 0, 4), digits_at(t, 5, 2), digits_at(t, 8, 2)};
  if (date.year < 0 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (date.month < 1 || date.month > 12) return std::nullopt;
  if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  const int hour = digits_at(t, 11, 2), minute = digits_at(t, 14, 2), second = digits_at(t, 17, 2);
  if (t[13] != ':' || t[16] != ':') return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (t[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < t.size() && is_digit(t[pos]))
      ++pos;
    if (pos == first) return std::nullopt;
  }
  const std::string_view offset = t.substr(pos);
  if (offset == "Z" || offset == "z") return date;
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') {
    return std::nullopt;
  }
  const int off_hour = digits_at(offset, 1, 2), off_minute = digits_at(offset, 4, 2);
  if (off_hour < 0 || off_hour > 23 || off_minute < 0 || off_minute > 59) return std::nullopt;
  return date;
}

bool subscription_expired(const std::optional<std::string>& expires_at, std::int64_t now_unix) {
  if (!expires_at) return false;
  const std::optional<CalendarDate> expiry = rfc3339_date(*expires_at);
  if (!expiry) return false;
  const LocalTime today = local_time(now_unix);
  return *expiry < CalendarDate{today.year, today.month, today.day};
}

Result<api::SubscriptionSummary> pick_connect_subscription(
    const std::vector<api::SubscriptionSummary>& rows, std::optional<std::uint64_t> selected) {
  if (selected) {
    for (const auto& row : rows) {
      if (row.id == *selected) return row;
    }
  }
  for (const auto& row : rows) {
    if (row.status == 1) return row;
  }
  return AppError::invalid_input("No active subscription was found. Renew your plan to connect.");
}

std::string profile_location_label(const StoredProfile& profile) {
  if (profile.city.empty()) return profile.name;
  if (profile.country_code.empty()) return profile.city;
  return profile.city + ", " + profile.country_code;
}

Result<std::string> establish_tunnel(const AppContext& ctx, StoredProfile profile,
                                     bool block_outside_dns,
                                     const std::optional<api::PublicIp>& baseline) {
  if (!profile.server_id) {
    return AppError::invalid_input("This location has no OpenVPN server id.");
  }
  // Each request is made with the cancel's token: a cancel ends the transfer under way.
  HL_TRY(std::vector<api::SubscriptionSummary> rows,
         fetch_subscriptions(ctx, connect_cancel_token()));
  HL_TRY_VOID(unless_cancelled());
  const std::optional<std::uint64_t> selected = ctx->state.lock()->settings.selected_subscription;
  HL_TRY(api::SubscriptionSummary chosen, pick_connect_subscription(rows, selected));
  rows.clear();
  if (chosen.suspended) {
    return AppError::forbidden(
        "This subscription is suspended. Contact support to restore access.");
  }
  if (subscription_expired(chosen.expires_at, ctx->clock.now_unix())) {
    return AppError::invalid_input("This subscription has expired. Renew your plan to connect.");
  }

  const api::ApiClient client = api_client_copy(ctx, connect_cancel_token());
  HL_TRY(api::Subscription detail, api::fetch_subscription(client, chosen.id));
  HL_TRY_VOID(unless_cancelled());
  std::optional<std::string>& username = detail.vpn.username;
  std::optional<std::string>& password = detail.vpn.password;
  if (!username || username->empty()) {
    return AppError::invalid_input(
        "Your VPN account is still being provisioned. Try again shortly.");
  }
  if (!password || password->empty()) {
    return AppError::invalid_input(
        "This subscription has no VPN password yet. Set one in Settings.");
  }

  HL_TRY(api::OpenVpnConfigPayload payload,
         api::fetch_openvpn_config(client, chosen.id, *profile.server_id, std::nullopt));
  std::string config = std::move(payload.content);
  HL_TRY_VOID(unless_cancelled());

  const TunnelServices services = tunnel_services();
  HL_TRY(std::string interface,
         run_engine_start(services, {ctx->vpn_dir, std::move(config), std::move(*username),
                                     std::move(*password), block_outside_dns}));

  const std::int64_t since = ctx->clock.now_unix();
  const TrafficCounters counters = services.interface_counters(interface);
  std::optional<std::string> local_ip = engine_tunnel_address(services, ctx->vpn_dir);
  // In place before the status shows the tunnel, so every poll that sees it counts from here.
  *ctx->tunnel_start_counters.lock() = TunnelStartCounters{
      profile.id, since, counters.rx_bytes, counters.tx_bytes, ctx->clock.now_monotonic()};

  {
    auto status = ctx->status.lock();
    // Tested under the lock a disconnect takes to ask for the cancel: a tunnel that came up after
    // the user gave up on it is taken down again, never recorded.
    if (connect_cancel_requested()) {
      status.unlock();
      services.engine->disconnect(ctx->vpn_dir);
      return AppError::cancelled();
    }
    mark_status_connected(*status, TunnelUp{interface, profile.id, since, std::move(local_ip)});
  }

  const std::string label = profile_location_label(profile);
  auto state = ctx->state.lock();
  state->last_connected = profile.id;
  state->connection = StoredConnection{};
  state->connection.interface = interface;
  state->connection.profile_id = profile.id;
  state->connection.since = since;
  state->connection.protocol = std::string(kOpenVpnProtocol);
  // With what a later run needs to take the tunnel over whole: the figures it counts from and the
  // address it is compared with.
  state->connection.rx_bytes_at_start = counters.rx_bytes;
  state->connection.tx_bytes_at_start = counters.tx_bytes;
  if (baseline) state->connection.baseline_ip = baseline->ip;
  push_recent_connection(*state, RecentConnection{profile.id, label, profile.country_code, since});
  // The notification joins the same write: the file is saved (and synced) once, not twice, so the
  // connect returns within a few milliseconds of the tunnel coming up.
  (void)insert_notification(*state, "success", "Connected",
                            "You are now connected via OpenVPN to " + label + ".",
                            ctx->clock.now_unix());
  (void)save_app_state(ctx->state_path, *state);
  return interface;
}

Result<std::string> start_connection(const AppContext& ctx, std::optional<std::string> profile_id) {
  const std::uint64_t asked_at = connect_cancel_count();
  HL_TRY(StoredProfile profile, choose_profile(ctx, profile_id));
  HL_TRY(ConnectGate gate, ConnectGate::enter(asked_at));
  HL_TRY(RunningTunnel running, running_tunnel_test(ctx, profile.id));
  if (running == RunningTunnel::Other) take_down_tunnel(ctx);

  mark_status_connecting(*ctx->status.lock(), profile.id);
  Result<std::string> outcome = AppError::cancelled();
  std::optional<api::PublicIp> baseline;
  // Before the tunnel the lookup takes the path of the requests that follow it: all of them go on
  // one kept-alive connection, one handshake for the whole connect.
  if (!connect_cancel_requested()) {
    baseline = lookup_public_ip(ctx, connect_cancel_token(), api::IpLookupConnection::kPooled);
  }
  if (!connect_cancel_requested()) {
    const bool block_outside_dns = read_settings(ctx).dns_leak_protection;
    outcome = establish_tunnel(ctx, profile, block_outside_dns, baseline);
  }

  if (outcome.ok()) {
    spawn_post_connect_refresh(ctx, std::move(baseline));
    return outcome;
  }
  if (outcome.error().kind() == ErrorKind::Cancelled) {
    mark_status_cancelled(*ctx->status.lock());
    return outcome;
  }
  const std::string message = display_app_error(outcome.error());
  mark_status_failed(*ctx->status.lock(), message);
  (void)push_notification(ctx, "error", "VPN Error", message);
  return outcome;
}

}  // namespace hl
