#pragma once
// The account view builder the sign-in, account and subscription commands answer through.

#include <vector>

#include "api/client/records.h"
#include "app/app_context.h"
#include "commands/results.h"

namespace hl::commands {

// The view of a signed-out user with the given rows (none where a command loads none).
AccountView signed_out_view(std::vector<api::SubscriptionSummary> rows = {});

// Reads the stored session (handing its token to the API client). Without one: the signed-out
// view, nothing sent. With one: signed in from the session, with the customer's profile from the
// service, or none when that request fails in any way. Never fails.
AccountView load_account_details(const AppContext& ctx, std::vector<api::SubscriptionSummary> rows);

// The view of the stored session alone, nothing sent: signed in with the session's email, name
// and customer id (no rows, no profile), or the signed-out view without one.
AccountView stored_account_view(const AppContext& ctx);

// Loads the account's subscription rows, then builds the view; a failed load is the answer.
Result<AccountView> assemble_account_view(const AppContext& ctx);

// The same, but a failed load only leaves the view without rows (the sign-in commands).
AccountView assemble_account_view_or_empty(const AppContext& ctx);

}  // namespace hl::commands
