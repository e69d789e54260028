#include "app/state_ops.h"

#include <limits>
#include <string>
#include <utility>

#include "api/client/conversions.h"
#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "core/runtime/clock.h"
#include "core/state/bookkeeping.h"
#include "core/state/session_file.h"
#include "core/state/state_file.h"
#include "core/text.h"

namespace hl {

Notification push_notification(const AppContext& ctx, std::string_view kind, std::string_view title,
                               std::string_view message) {
  auto state = ctx->state.lock();
  Notification added = insert_notification(*state, kind, title, message, ctx->clock.now_unix());
  (void)save_app_state(ctx->state_path, *state);
  return added;
}

AppSettings read_settings(const AppContext& ctx) {
  return ctx->state.lock()->settings;
}

std::vector<StoredProfile> read_profiles(const AppContext& ctx) {
  return ctx->state.lock()->profiles;
}

std::vector<Notification> wipe_notifications(const AppContext& ctx) {
  auto state = ctx->state.lock();
  state->notifications.clear();
  (void)save_app_state(ctx->state_path, *state);
  return {};
}

Result<AppSettings> check_schedule_settings(AppSettings settings) {
  if (settings.schedule_time) {
    auto normal = normalize_schedule_time(*settings.schedule_time);
    if (!normal) return AppError::invalid_input("Schedule time must be HH:MM.");
    settings.schedule_time = std::move(*normal);
  }
  if (settings.schedule_enabled && !settings.schedule_time) {
    return AppError::invalid_input("Pick a time before enabling the schedule.");
  }
  if (settings.schedule_days == 0 || settings.schedule_days >= 128) {
    return AppError::invalid_input("Pick at least one day for the schedule.");
  }
  return settings;
}

namespace {

// The base URL is only checked: it takes effect at the next start, where it is normalised. The
// client's rules are applied now so that a URL the next start would refuse (and stop on) cannot be
// stored (D11). A value the start replaces by the default (nothing but blanks and slashes) is no
// such URL.
Status check_base_url(const AppSettings& settings) {
  if (takes_default_base_url(settings.base_url)) return {};
  auto normal = api::normalize_base_url(settings.base_url);
  if (!normal) return AppError::invalid_input(normal.error().text());
  return {};
}

}  // namespace

Result<AppSettings> check_settings(AppSettings settings) {
  HL_TRY(AppSettings checked, check_schedule_settings(std::move(settings)));
  HL_TRY_VOID(check_base_url(checked));
  return checked;
}

namespace detail {

Result<AppSettings> store_settings_locked(const AppContext& ctx, AppState& state,
                                          AppSettings settings) {
  HL_TRY(AppSettings checked, check_settings(std::move(settings)));
  // Only the schedule loop moves the last firing time; a caller cannot set or clear it.
  checked.last_schedule_fire = state.settings.last_schedule_fire;
  state.settings = std::move(checked);
  HL_TRY_VOID(save_app_state(ctx->state_path, state));
  return state.settings;
}

}  // namespace detail

Result<AppSettings> update_settings(const AppContext& ctx, AppSettings settings) {
  HL_TRY(AppSettings checked, check_settings(std::move(settings)));
  auto state = ctx->state.lock();
  return detail::store_settings_locked(ctx, *state, std::move(checked));
}

void record_session_usage(const AppContext& ctx, const ConnectionStatus& status,
                          const StoredProfile* profile) {
  if (!status.profile_id || !status.since) return;
  if (status.rx_bytes == 0 && status.tx_bytes == 0) return;
  // How long it was up, on the monotonic clock where the tunnel's start is known there; else by
  // the wall clock, never less than nothing. A wall clock moved meanwhile changes no record.
  const std::optional<TunnelStartCounters> start = ctx->tunnel_start_counters.snapshot();
  const std::int64_t seconds_up = start && start->describes(status)
                                      ? start->seconds_up(ctx->clock.now_monotonic())
                                      : wall_seconds_between(*status.since, ctx->clock.now_unix());

  SessionRecord record;
  record.id = *status.profile_id + "-" + std::to_string(*status.since);
  record.started_at = *status.since;
  record.ended_at = *status.since > std::numeric_limits<std::int64_t>::max() - seconds_up
                        ? std::numeric_limits<std::int64_t>::max()
                        : *status.since + seconds_up;
  record.rx_bytes = status.rx_bytes;
  record.tx_bytes = status.tx_bytes;
  if (profile != nullptr) {
    record.server = profile->city.empty() ? profile->name : profile->city;
    record.country_code = profile->country_code;
  } else {
    record.server = "VPN";
  }
  record.protocol = status.protocol.value_or("openvpn");

  // A session that runs past midnight counts on the day it started.
  const std::string day = local_day_key(*status.since);

  auto state = ctx->state.lock();
  add_daily_usage(*state, day, status.rx_bytes, status.tx_bytes);
  push_session_record(*state, std::move(record));
  (void)save_app_state(ctx->state_path, *state);
}

Result<std::size_t> sync_server_catalog(const AppContext& ctx) {
  HL_TRY(std::vector<api::ServerLocation> locations,
         with_api_client(ctx, [](const api::ApiClient& client) {
           return api::fetch_server_locations(client);
         }));
  std::vector<StoredProfile> profiles = api::profiles_from_locations(locations);
  if (profiles.empty()) {
    return AppError::invalid_input("The server catalog returned no usable locations.");
  }
  const std::size_t count = profiles.size();
  {
    auto state = ctx->state.lock();
    state->profiles = std::move(profiles);
    HL_TRY_VOID(save_app_state(ctx->state_path, *state));
  }
  {
    auto cache = ctx->server_cache.lock();
    *cache = ServerCache{ctx->clock.now_monotonic(), std::move(locations)};
  }
  {
    auto state = ctx->state.lock();
    state->catalog_synced_at = ctx->clock.now_unix();
    (void)save_app_state(ctx->state_path, *state);
  }
  return count;
}

Result<std::vector<api::SubscriptionSummary>> fetch_subscriptions(const AppContext& ctx,
                                                                  std::stop_token stop) {
  HL_TRY(std::vector<api::Subscription> records,
         with_api_client(
             ctx, [](const api::ApiClient& client) { return api::fetch_subscriptions(client); },
             std::move(stop)));
  return api::subscription_summaries(records);
}

Result<StoredSession> store_session(const AppContext& ctx, const api::AuthData& auth) {
  StoredSession session;
  session.token = auth.token.access_token;
  session.email = auth.customer.email;
  const bool has_name = auth.customer.name && !trim_unicode(*auth.customer.name).empty();
  session.name = has_name ? *auth.customer.name : auth.customer.email;
  session.customer_id = auth.customer.id;
  session.base_url = ctx->api_base_url;
  HL_TRY_VOID(write_session_file(ctx->session_path, session));
  return session;
}

std::optional<StoredSession> restore_session(const AppContext& ctx) {
  std::optional<StoredSession> session = read_session_file(ctx->session_path);
  if (!session) return std::nullopt;
  // A token is only good for the service that issued it: never send it to another base URL.
  if (session->base_url != ctx->api_base_url) return std::nullopt;
  {
    auto client = ctx->api.lock();
    api::set_api_token(*client, session->token);
  }
  return session;
}

Status clear_stored_session(const AppContext& ctx) {
  HL_TRY_VOID(delete_session_file(ctx->session_path));
  auto client = ctx->api.lock();
  api::set_api_token(*client, std::nullopt);
  return {};
}

}  // namespace hl
