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

}  // namespace hl::json
