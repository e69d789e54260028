#pragma once
// The shared operations with which commands, connection flows and the schedule loop read and change
// the persisted state, the signed-in session and the service data several commands need. Each locks
// what it touches through the context's own mutexes, never two at once; where the state changes,
// the whole state is written while the state lock is still held, so the file follows the memory
// change by change.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "api/client/records.h"
#include "app/app_context.h"
#include "core/result.h"
#include "core/state/records.h"

namespace hl {

// Adds a notification ("info", "success" or "error") and saves; a failed save is ignored.
Notification push_notification(const AppContext& ctx, std::string_view kind, std::string_view title,
                               std::string_view message);

AppSettings read_settings(const AppContext& ctx);
std::vector<StoredProfile> read_profiles(const AppContext& ctx);

// Removes every notification (the id counter stays) and saves, ignoring a failed save.
std::vector<Notification> wipe_notifications(const AppContext& ctx);

// The schedule checks that `update_settings` applies, in its order, before any lock: a present
// time is normalised ("Schedule time must be HH:MM."), an enabled schedule needs a time ("Pick a
// time before enabling the schedule."), the days must be a non-empty set of the seven weekday bits
// ("Pick at least one day for the schedule."). Returns the record with its time normalised.
Result<AppSettings> check_schedule_settings(AppSettings settings);

// The schedule checks, then the base URL by the API client's rules (D11; refused as
// `invalid_input` with the client's message). Everything `update_settings` refuses, so a caller
// can check before it changes anything else (the autostart value).
Result<AppSettings> check_settings(AppSettings settings);

// Replaces the stored settings after the schedule checks and a check of the base URL by the API
// client's rules (D11); `last_schedule_fire` is kept from the stored settings. Returns the settings
// as stored, or the failed save's error (the new settings then stay in memory).
Result<AppSettings> update_settings(const AppContext& ctx, AppSettings settings);

// Applies `change` to a copy of the stored settings and stores the result as `update_settings`
// does, all in one hold of the state lock, so concurrent changes are never lost (D11). `change`
// runs under the lock: it must not take another of the context's locks.
template <typename Change>
Result<AppSettings> change_settings(const AppContext& ctx, Change&& change);

// As change_settings, but `change` answers a Status: when it fails, its error is returned and
// nothing is stored. Lets a change with an outside effect (the autostart entry) happen in the same
// hold of the lock as the read and the store.
template <typename Change>
Result<AppSettings> try_change_settings(const AppContext& ctx, Change&& change);

// Records the session of a tunnel that is ending, and its traffic on the local day it started. The
// traffic is the status's counters, which count from tunnel-up (D17); its end is its start plus the
// time it was up on the monotonic clock, so a wall clock moved meanwhile loses nothing. Does
// nothing unless the status names a profile, a start time and some traffic.
void record_session_usage(const AppContext& ctx, const ConnectionStatus& status,
                          const StoredProfile* profile);

// Fetches the catalogue, replaces the stored profiles, fills the catalogue cache and stamps the
// sync time. Returns the number of profiles.
Result<std::size_t> sync_server_catalog(const AppContext& ctx);

// The account's subscriptions as summary rows, in the service's order; `stop` ends the request.
Result<std::vector<api::SubscriptionSummary>> fetch_subscriptions(const AppContext& ctx,
                                                                  std::stop_token stop = {});

// Writes "session.json" for a successful sign-in. The base URL recorded is the API client's own,
// the one the token was issued by (D9).
Result<StoredSession> store_session(const AppContext& ctx, const api::AuthData& auth);

// Reads "session.json" and hands its token to the API client, but only when the session was made
// against the client's base URL (D9); otherwise, or without a readable file, nothing happens and
// nothing is returned.
std::optional<StoredSession> restore_session(const AppContext& ctx);

// Removes "session.json", then clears the client's token. A removal failure other than a missing
// file is returned at once and the token stays set.
Status clear_stored_session(const AppContext& ctx);

// Details shared with the tests.
namespace detail {
Result<AppSettings> store_settings_locked(const AppContext& ctx, AppState& state,
                                          AppSettings settings);
}

template <typename Change>
Result<AppSettings> change_settings(const AppContext& ctx, Change&& change) {
  auto state = ctx->state.lock();
  AppSettings settings = state->settings;
  change(settings);
  return detail::store_settings_locked(ctx, *state, std::move(settings));
}

template <typename Change>
Result<AppSettings> try_change_settings(const AppContext& ctx, Change&& change) {
  auto state = ctx->state.lock();
  AppSettings settings = state->settings;
  HL_TRY_VOID(change(settings));
  return detail::store_settings_locked(ctx, *state, std::move(settings));
}

}  // namespace hl
