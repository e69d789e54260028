// The account: reloading it, choosing a subscription, and the changes made at the service
// (passwords, personal details, a subscription's VPN password or its cancellation).

#include <algorithm>
#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "app/state_ops.h"
#include "commands/account_view.h"
#include "commands/commands.h"
#include "core/state/state_file.h"
#include "core/text.h"

namespace hl::commands {

Result<AccountView> refresh_account(const CommandEnv& env) {
  return assemble_account_view(env.ctx);
}

// Fetches the account's rows once and uses them twice: to check that order_id is one of them, and
// then to build the view that is answered, so no second list request is sent. An id that is not
// listed is rejected with the settings left as they were.
Result<AccountView> select_subscription(const CommandEnv& env, std::uint64_t order_id) {
  const AppContext& ctx = env.ctx;
  HL_TRY(std::vector<api::SubscriptionSummary> rows, fetch_subscriptions(ctx));
  const bool listed =
      std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == order_id; });
  if (!listed) return AppError::invalid_input("That subscription is not on this account.");
  {
    // Any row of the account may be chosen, whatever its status: the connect judges it.
    auto state = ctx->state.lock();
    // The lock lives only inside these braces, so it is released before the view is built and its
    // profile request is sent.
    state->settings.selected_subscription = order_id;
    state->settings.subscription_chosen = true;
    // The settings are written while still locked. A failed save answers with its error, and the
    // choice already set in memory stays.
    HL_TRY_VOID(save_app_state(ctx->state_path, *state));
  }
  return load_account_details(ctx, std::move(rows));
}

Result<AccountView> change_vpn_password(const CommandEnv& env, std::uint64_t order_id,
                                        std::string password, std::string confirmation) {
  const AppContext& ctx = env.ctx;
  const std::size_t length = count_scalars(password);
  // Both bounds are inclusive: 8 and 50 pass, while 7 and 51 are rejected before anything is sent.
  // Length is checked before the match, so a short mismatched pair is reported as too short.
  if (length < 8 || length > 50) {
    return AppError::invalid_input("The VPN password must be 8 to 50 characters.");
  }
  if (password != confirmation) return AppError::invalid_input("The VPN passwords do not match.");
  HL_TRY_VOID(with_api_client(ctx, [&](const api::ApiClient& client) {
    return api::change_vpn_password(client, order_id, password, confirmation);
  }));
  // Reached only when the service call succeeded. The view is then reloaded, and a failed reload
  // answers with its error although the password has already changed.
  push_notification(ctx, "success", "VPN password changed", "Reconnect to use the new password.");
  return assemble_account_view(ctx);
}

Result<AccountView> cancel_subscription(const CommandEnv& env, std::uint64_t order_id) {
  const AppContext& ctx = env.ctx;
  // There is no local check of order_id: whether it may be cancelled is left to the service.
  HL_TRY_VOID(with_api_client(ctx, [&](const api::ApiClient& client) {
    return api::cancel_subscription(client, order_id);
  }));
  push_notification(ctx, "info", "Cancellation requested",
                    "Your subscription will stay active until it expires.");
  return assemble_account_view(ctx);
}

Result<std::string> forgot_password(const CommandEnv& env, std::string email) {
  if (trim_unicode(email).empty()) return AppError::invalid_input("Enter your email address.");
  // The address is sent as typed, surrounding whitespace included; trimming only decides whether
  // it counts as blank.
  HL_TRY_VOID(with_api_client(
      env.ctx, [&](const api::ApiClient& client) { return api::forgot_password(client, email); }));
  // The same sentence whether or not the address has an account.
  return std::string("If an account exists with that email, a reset link is on its way.");
}

Result<Unit> change_password(const CommandEnv& env, std::string current_password,
                             std::string password, std::string confirmation) {
  const AppContext& ctx = env.ctx;
  // There is only a lower bound here, unlike the VPN password's 8 to 50.
  if (count_scalars(password) < 8) {
    return AppError::invalid_input("The new password must be at least 8 characters.");
  }
  if (password != confirmation) return AppError::invalid_input("The new passwords do not match.");
  // The current password is the service's to judge, empty or not.
  HL_TRY_VOID(with_api_client(ctx, [&](const api::ApiClient& client) {
    return api::change_password(client, current_password, password, confirmation);
  }));
  push_notification(ctx, "success", "Password changed", "Your other sessions were signed out.");
  return Unit{};
}

Result<api::Profile> update_profile(const CommandEnv& env, api::ProfilePatch patch) {
  const AppContext& ctx = env.ctx;
  Result<api::Profile> profile = with_api_client(
      ctx, [&](const api::ApiClient& client) { return api::update_profile(client, patch); });
  // A failure is answered as it came, with no notification.
  if (!profile) return profile;
  push_notification(ctx, "success", "Profile updated", "Your details have been saved.");
  return profile;
}

}  // namespace hl::commands
