// Signing in (with the e-mailed second step), the sign-in check at start-up, and signing out.

#include <utility>
#include <variant>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "app/state_ops.h"
#include "commands/account_view.h"
#include "commands/catalog_refresh.h"
#include "commands/commands.h"
#include "core/text.h"
#include "privileged/privileged_requests.h"
#include "services/connection/disconnect.h"
#include "services/connection/live_status.h"

namespace hl::commands {

Result<LoginResult> login(const CommandEnv& env, std::string email, std::string password) {
  const AppContext& ctx = env.ctx;
  // A password of blanks is a password; only the address is trimmed for this test.
  if (trim_unicode(email).empty() || password.empty()) {
    return AppError::invalid_input("Email and password are required.");
  }
  Result<api::LoginOutcome> outcome = with_api_client(ctx, [&](api::ApiClient& client) {
    return api::login(client, api::make_login_request(email, password));
  });
  if (!outcome) return std::move(outcome).error();

  if (auto* challenge = std::get_if<api::TwoFactorChallenge>(&outcome.value())) {
    push_notification(ctx, "info", "Verification Required",
                      "A verification code has been emailed to you.");
    LoginResult second_step;
    second_step.two_factor_required = true;
    second_step.challenge_token = std::move(challenge->challenge_token);
    second_step.expires_in = challenge->expires_in;
    return second_step;
  }

  const auto& auth = std::get<api::AuthData>(outcome.value());
  HL_TRY_VOID(store_session(ctx, auth));
  push_notification(ctx, "success", "Login Successful",
                    "Welcome back, " + auth.customer.email + "!");
  refresh_catalog_if_stale(ctx);
  LoginResult signed_in;
  signed_in.signed_in = true;
  signed_in.session = assemble_account_view_or_empty(ctx);
  return signed_in;
}

Result<AccountView> verify_two_factor(const CommandEnv& env, std::string challenge_token,
                                      std::string code) {
  const AppContext& ctx = env.ctx;
  Result<api::AuthData> auth = with_api_client(ctx, [&](api::ApiClient& client) {
    return api::verify_two_factor(client, api::make_two_factor_request(challenge_token, code));
  });
  if (!auth) return std::move(auth).error();
  HL_TRY_VOID(store_session(ctx, auth.value()));
  refresh_catalog_if_stale(ctx);
  return assemble_account_view_or_empty(ctx);
}

Result<AccountView> stored_session(const CommandEnv& env) {
  return stored_account_view(env.ctx);
}

Result<AccountView> auth_status(const CommandEnv& env) {
  const AppContext& ctx = env.ctx;
  if (!restore_session(ctx)) return signed_out_view();

  Result<std::vector<api::SubscriptionSummary>> rows = fetch_subscriptions(ctx);
  if (rows) {
    refresh_catalog_if_stale(ctx);
    return load_account_details(ctx, std::move(rows).value());
  }
  const AppError& error = rows.error();
  if (error.kind() == ErrorKind::Unauthenticated || error.kind() == ErrorKind::Forbidden) {
    HL_TRY_VOID(clear_stored_session(ctx));
    AccountView view = signed_out_view();
    view.notice = error.kind() == ErrorKind::Unauthenticated
                      ? "Your session expired. Please sign in again."
                      : display_app_error(error);
    return view;
  }
  AccountView view = load_account_details(ctx, {});
  view.notice = "Could not load your subscription: " + display_app_error(error) +
                ". Some features may be unavailable.";
  return view;
}

Result<AccountView> logout(const CommandEnv& env) {
  const AppContext& ctx = env.ctx;
  // A connect still waiting for the engine gives up, and the tunnel goes down without a
  // "Disconnected": the notifications go with the session anyway (R15).
  request_connect_cancel();
  disconnect_tunnel(ctx, false);
  with_api_client(ctx, [](api::ApiClient& client) {
    // Signing out at the service is a courtesy: without network or with a dead token the sign-out
    // goes on locally all the same.
    (void)api::logout(client);
    api::set_api_token(client, std::nullopt);
  });
  HL_TRY_VOID(clear_stored_session(ctx));
  wipe_notifications(ctx);
  stop_helper();
  return signed_out_view();
}

}  // namespace hl::commands
