/*
 * Builds the AccountView the account commands answer with, from the stored session and a list of
 * subscription rows. A missing session gives the signed-out view carrying whatever rows were
 * passed. A present session copies its email, name and customer id, then asks the service for the
 * profile, and the view is kept without it if that request fails. The two assemble functions
 * differ only in what a failed row load does: one returns it as the error, the other replaces it
 * with an empty list.
 */
#include "commands/account_view.h"

#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "app/state_ops.h"

namespace hl::commands {

AccountView signed_out_view(std::vector<api::SubscriptionSummary> rows) {
  AccountView view;
  view.subscriptions = std::move(rows);
  return view;
}

namespace {

AccountView signed_in_view(const StoredSession& session) {
  AccountView view;
  view.signed_in = true;
  view.email = session.email;
  view.name = session.name;
  view.customer_id = session.customer_id;
  return view;
}

}  // namespace

AccountView stored_account_view(const AppContext& ctx) {
  std::optional<StoredSession> session = restore_session(ctx);
  return session ? signed_in_view(*session) : signed_out_view();
}

AccountView load_account_details(const AppContext& ctx,
                                 std::vector<api::SubscriptionSummary> rows) {
  std::optional<StoredSession> session = restore_session(ctx);
  // Rows are kept even when signed out.
  if (!session) return signed_out_view(std::move(rows));
  AccountView view = signed_in_view(*session);
  view.subscriptions = std::move(rows);
  Result<api::Profile> profile =
      with_api_client(ctx, [](const api::ApiClient& client) { return api::fetch_profile(client); });
  // The view stands without the profile: its failure is not the command's.
  if (profile) view.profile = std::move(profile).value();
  return view;
}

Result<AccountView> assemble_account_view(const AppContext& ctx) {
  HL_TRY(std::vector<api::SubscriptionSummary> rows, fetch_subscriptions(ctx));
  return load_account_details(ctx, std::move(rows));
}

AccountView assemble_account_view_or_empty(const AppContext& ctx) {
  Result<std::vector<api::SubscriptionSummary>> rows = fetch_subscriptions(ctx);
  return load_account_details(
      ctx, rows ? std::move(rows).value() : std::vector<api::SubscriptionSummary>{});
}

}  // namespace hl::commands
