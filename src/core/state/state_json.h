/*
 * Each Schema gives a record's type name and a tuple of field entries in the struct's declared
 * order, which the generic parse and write code walks. An entry says how a missing key reads: a
 * required key must be present, a defaulted one keeps the member's initial value, and an optional
 * one leaves the std::optional empty. ConnectionState alone has a Codec, which only writes. The
 * state and session files are read through these tables, so renaming a key here makes old files
 * read that member as missing.
 */
#pragma once
// The JSON form of the state's records and of the interface's status and history views: one
// schema table per record drives reading and writing. Include this header to parse or write any of
// them with hl::json::parse / to_string / to_pretty_string.

#include <tuple>

#include "core/json/json.h"
#include "core/state/connection_status.h"
#include "core/state/records.h"
#include "core/state/views.h"

namespace hl::json {

// No key is required: a missing one keeps the record's default, `base_url` the empty text.
template <>
struct Schema<AppSettings> {
  using T = AppSettings;
  static constexpr std::string_view name = "struct AppSettings";
  // A missing schedule_days reads as 127 (every day) and a missing volume as 0.7, taken from
  // AppSettings' initialisers.
  static constexpr auto fields = std::make_tuple(
      defaulted("auto_connect", &T::auto_connect),
      defaulted("connect_on_boot", &T::connect_on_boot), defaulted("volume", &T::volume),
      defaulted("sound_enabled", &T::sound_enabled),
      defaulted("dns_leak_protection", &T::dns_leak_protection),
      defaulted("base_url", &T::base_url), defaulted("favorite_servers", &T::favorite_servers),
      defaulted("schedule_enabled", &T::schedule_enabled),
      optional("schedule_time", &T::schedule_time), defaulted("schedule_days", &T::schedule_days),
      optional("schedule_profile_id", &T::schedule_profile_id),
      optional("last_schedule_fire", &T::last_schedule_fire),
      defaulted("ip_check_enabled", &T::ip_check_enabled),
      optional("selected_subscription", &T::selected_subscription),
      defaulted("subscription_chosen", &T::subscription_chosen));
};

// The array form must hold the first eight values; `server_id` may be left out.
template <>
struct Schema<StoredProfile> {
  using T = StoredProfile;
  static constexpr std::string_view name = "struct StoredProfile";
  // The seven strings must be present. latency_ms may be missing from an object, but
  // array_required makes it a positional must in the array form, while server_id, the last field,
  // may be dropped from an array's end.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), required("location", &T::location),
      required("country_code", &T::country_code), required("city", &T::city),
      required("endpoint", &T::endpoint), required("config", &T::config),
      optional("latency_ms", &T::latency_ms).array_required(),
      optional("server_id", &T::server_id));
};

template <>
struct Schema<StoredConnection> {
  using T = StoredConnection;
  static constexpr std::string_view name = "struct StoredConnection";
  // Every field is optional, so "{}" reads as no tunnel, and older files without the start
  // counters or the baseline address still load.
  static constexpr auto fields =
      std::make_tuple(optional("interface", &T::interface), optional("profile_id", &T::profile_id),
                      optional("since", &T::since), optional("protocol", &T::protocol),
                      optional("rx_bytes_at_start", &T::rx_bytes_at_start),
                      optional("tx_bytes_at_start", &T::tx_bytes_at_start),
                      optional("baseline_ip", &T::baseline_ip));
};

template <>
struct Schema<SessionRecord> {
  using T = SessionRecord;
  static constexpr std::string_view name = "struct SessionRecord";
  // All eight keys are required, so a history entry lacking any one of them does not read.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("started_at", &T::started_at),
      required("ended_at", &T::ended_at), required("rx_bytes", &T::rx_bytes),
      required("tx_bytes", &T::tx_bytes), required("server", &T::server),
      required("country_code", &T::country_code), required("protocol", &T::protocol));
};

template <>
struct Schema<UsageTotals> {
  using T = UsageTotals;
  static constexpr std::string_view name = "struct UsageTotals";
  // Both counters default to 0, so a day given as "{}" reads as no traffic.
  static constexpr auto fields =
      std::make_tuple(defaulted("rx_bytes", &T::rx_bytes), defaulted("tx_bytes", &T::tx_bytes));
};

template <>
struct Schema<Notification> {
  using T = Notification;
  static constexpr std::string_view name = "struct Notification";
  // Only read may be missing, and it then reads as false, that is unread.
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("kind", &T::kind),
                      required("title", &T::title), required("message", &T::message),
                      required("created_at", &T::created_at), defaulted("read", &T::read));
};

template <>
struct Schema<RecentConnection> {
  using T = RecentConnection;
  static constexpr std::string_view name = "struct RecentConnection";
  // All four keys are required; push_recent_connection matches entries on profile_id.
  static constexpr auto fields =
      std::make_tuple(required("profile_id", &T::profile_id), required("server", &T::server),
                      required("country_code", &T::country_code), required("at", &T::at));
};

// Every key may be missing; `settings` then holds the compiled-in base URL and
// `next_notification_id` is 1 (the defaults of AppState's members).
template <>
struct Schema<AppState> {
  using T = AppState;
  static constexpr std::string_view name = "struct AppState";
  // A missing settings object gives default_app_settings(), base URL included. A present settings
  // object that lacks base_url gives the empty text, because AppSettings' own initialiser is
  // empty. In the same way, a missing next_notification_id reads as 1, not the 0 that
  // default_app_state uses.
  static constexpr auto fields = std::make_tuple(
      defaulted("settings", &T::settings), defaulted("profiles", &T::profiles),
      optional("last_connected", &T::last_connected), defaulted("connection", &T::connection),
      defaulted("session_history", &T::session_history), defaulted("daily_usage", &T::daily_usage),
      optional("catalog_synced_at", &T::catalog_synced_at),
      defaulted("notifications", &T::notifications),
      defaulted("next_notification_id", &T::next_notification_id),
      defaulted("recent_connections", &T::recent_connections));
};

template <>
struct Schema<StoredSession> {
  using T = StoredSession;
  static constexpr std::string_view name = "struct StoredSession";
  // Every key is required, so read_session_file returns nothing for a file missing any key, before
  // the token is even unprotected.
  static constexpr auto fields = std::make_tuple(
      required("token", &T::token), required("email", &T::email), required("name", &T::name),
      required("customer_id", &T::customer_id), required("base_url", &T::base_url));
};

// Written as its name; the interface never sends it back, so there is no reading.
template <>
struct Codec<ConnectionState> {
  // The status JSON carries names such as "connected" rather than the enum's number.
  static void write(Writer& writer, ConnectionState state) {
    writer.string_value(connection_state_name(state));
  }
};

template <>
struct Schema<ConnectionStatus> {
  using T = ConnectionStatus;
  static constexpr std::string_view name = "struct ConnectionStatus";
  // The member is_protected is written under the key "protected". Because the Codec for state has
  // no read, this record can only be written.
  static constexpr auto fields = std::make_tuple(
      required("state", &T::state), optional("profile_id", &T::profile_id),
      optional("interface", &T::interface), optional("since", &T::since),
      required("rx_bytes", &T::rx_bytes), required("tx_bytes", &T::tx_bytes),
      optional("latest_handshake", &T::latest_handshake), optional("error", &T::error),
      optional("protocol", &T::protocol), optional("local_ip", &T::local_ip),
      optional("public_ip", &T::public_ip), optional("public_location", &T::public_location),
      required("protected", &T::is_protected));
};

template <>
struct Schema<SessionHistoryEntry> {
  using T = SessionHistoryEntry;
  static constexpr std::string_view name = "struct SessionHistoryEntry";
  // seconds is the clamped length that session_history_entry computes; every other field is copied
  // from SessionRecord.
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("started_at", &T::started_at),
                      required("ended_at", &T::ended_at), required("seconds", &T::seconds),
                      required("rx_bytes", &T::rx_bytes), required("tx_bytes", &T::tx_bytes),
                      required("server", &T::server), required("country_code", &T::country_code),
                      required("protocol", &T::protocol));
};

template <>
struct Schema<UsageSummary> {
  using T = UsageSummary;
  static constexpr std::string_view name = "struct UsageSummary";
  static constexpr auto fields = std::make_tuple(
      required("today_bytes", &T::today_bytes), required("week_bytes", &T::week_bytes),
      required("month_bytes", &T::month_bytes), required("connection_count", &T::connection_count));
};

}  // namespace hl::json

namespace hl {

// The compact command-result forms of the live status: the record, or "null" when there is none.
std::string connection_status_json(const ConnectionStatus& status);
std::string connection_status_json(const std::optional<ConnectionStatus>& status);

}  // namespace hl
