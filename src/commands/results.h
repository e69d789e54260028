#pragma once
// The records the command layer answers with and nobody else writes: the account view, the sign-in
// result, the location list row, a latency and the application information. Written only, never
// read back; each JSON form has its keys in declared order, absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/client/records.h"
#include "app/server_list_entry.h"
#include "core/json/json.h"
#include "platform/vpn_components.h"

namespace hl {

// Who is signed in and what the account holds, as the interface shows it.
struct AccountView {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::uint64_t> customer_id;
  std::vector<api::SubscriptionSummary> subscriptions;
  std::optional<api::Profile> profile;
  std::optional<std::string> notice;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// The answer of a sign-in: complete (with the view), or waiting for the e-mailed code.
struct LoginResult {
  bool signed_in = false;
  bool two_factor_required = false;
  std::optional<std::string> challenge_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<AccountView> session;
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

// One probed server of the location list; `latency_ms` absent when it gave no answer in time.
struct ServerLatency {
  std::string server_id;
  std::optional<std::uint64_t> latency_ms;
  friend bool operator==(const ServerLatency&, const ServerLatency&) = default;
};

// What the about section shows; fixed for a build.
struct AppInfo {
  std::string name;
  std::string version;
  std::string author;
  std::string website;
  std::string platform;
  std::string platform_label;
  std::string device_name;
  std::string elevation_prompt;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace hl

namespace hl::json {

template <>
struct Schema<AccountView> {
  using T = AccountView;
  static constexpr std::string_view name = "struct AccountView";
  static constexpr auto fields =
      std::make_tuple(required("signed_in", &T::signed_in), optional("email", &T::email),
                      optional("name", &T::name), optional("customer_id", &T::customer_id),
                      required("subscriptions", &T::subscriptions),
                      optional("profile", &T::profile), optional("notice", &T::notice));
};

template <>
struct Schema<LoginResult> {
  using T = LoginResult;
  static constexpr std::string_view name = "struct LoginResult";
  static constexpr auto fields =
      std::make_tuple(required("signed_in", &T::signed_in),
                      required("two_factor_required", &T::two_factor_required),
                      optional("challenge_token", &T::challenge_token),
                      optional("expires_in", &T::expires_in), optional("session", &T::session));
};

template <>
struct Schema<ServerListEntry> {
  using T = ServerListEntry;
  static constexpr std::string_view name = "struct ServerListEntry";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("city", &T::city),
                      required("country_code", &T::country_code), required("host", &T::host),
                      required("protocols", &T::protocols), optional("flag", &T::flag),
                      optional("latency_ms", &T::latency_ms), required("imported", &T::imported),
                      optional("server_id", &T::server_id), required("favorite", &T::favorite),
                      required("connected", &T::connected));
};

template <>
struct Schema<ServerLatency> {
  using T = ServerLatency;
  static constexpr std::string_view name = "struct ServerLatency";
  static constexpr auto fields =
      std::make_tuple(required("server_id", &T::server_id), optional("latency_ms", &T::latency_ms));
};

template <>
struct Schema<AppInfo> {
  using T = AppInfo;
  static constexpr std::string_view name = "struct AppInfo";
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("version", &T::version), required("author", &T::author),
      required("website", &T::website), required("platform", &T::platform),
      required("platform_label", &T::platform_label), required("device_name", &T::device_name),
      required("elevation_prompt", &T::elevation_prompt));
};

template <>
struct Schema<DependencyCheck> {
  using T = DependencyCheck;
  static constexpr std::string_view name = "struct DependencyCheck";
  static constexpr auto fields =
      std::make_tuple(required("id", &T::id), required("label", &T::label), required("ok", &T::ok),
                      required("required", &T::required));
};

template <>
struct Schema<DependencyReport> {
  using T = DependencyReport;
  static constexpr std::string_view name = "struct DependencyReport";
  static constexpr auto fields =
      std::make_tuple(required("checks", &T::checks), required("installed", &T::installed),
                      optional("message", &T::message), optional("engine_log", &T::engine_log));
};

}  // namespace hl::json
