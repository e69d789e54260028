#pragma once
// The connect: the profile chosen, a running tunnel of another profile taken down, the public
// address learnt as the baseline, the subscription checked, the configuration fetched, the engine
// started through the helper and followed until the tunnel is up, and the outcome recorded in the
// live status, the state file and the notifications.
//
// One connect runs at a time in the process: a second one is refused with `already_running` until
// the first has ended, except that one asked for while a cancelled connect winds down waits for it
// and then runs. The connect-cancel flag is cleared as a connect begins and tested after each
// step; a cancel ends the connect with `cancelled` and the status disconnected.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client/records.h"
#include "app/app_context.h"
#include "core/result.h"
#include "core/state/records.h"

namespace hl {

// The interface's connect (`connect_vpn`, and `auto_connect_if_due` with no id). With an id: the
// stored profile with exactly that id, else `profile_not_found`; without: the profile of
// `last_connected`, else the first stored one, else `no_profile`. Refused with `already_running`
// while another connect runs (and was not cancelled) or when that profile is already connected;
// a tunnel of another profile is taken down first (no "Disconnected" notification). On success
// returns the tunnel interface's name, the live status is connected and a post-connect refresh
// has been started. On `cancelled` the status is disconnected without profile or error (a cancel
// that comes while the connect waits for its turn ends it before it changes anything); on any
// other failure it is error with the message, and one "VPN Error" notification carries the same
// text. Failures of the profile choice or of the running test change nothing.
Result<std::string> start_connection(const AppContext& ctx, std::optional<std::string> profile_id);

// The middle of every connect, called with the status already connecting for `profile`: the
// subscription's checks in the order server id, suspended, expired, user name, password (R1), the
// configuration and the engine start. On success it records the tunnel (live status, stored
// connection, `last_connected`, recent connections) with the "Connected" notification, in one
// write of the state file; the stored connection keeps the device's counters at tunnel-up and the
// `baseline` address seen before it, for a later run that takes the tunnel over. The live counters
// start at 0. On failure it has changed nothing; its callers record the failure.
Result<std::string> establish_tunnel(const AppContext& ctx, StoredProfile profile,
                                     bool block_outside_dns,
                                     const std::optional<api::PublicIp>& baseline);

// The selected subscription when a row has its id (whatever its status), else the first active
// one (status 1), else `invalid_input`.
Result<api::SubscriptionSummary> pick_connect_subscription(
    const std::vector<api::SubscriptionSummary>& rows, std::optional<std::uint64_t> selected);

// "City, CC", "City", or the profile's name when it has no city.
std::string profile_location_label(const StoredProfile& profile);

// A calendar date, compared field by field.
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// The date part of an RFC 3339 date-time as written (in its own offset): date, "T", "t" or a
// blank, time with an optional fraction, and "Z" or a numeric offset. None for anything else.
std::optional<CalendarDate> rfc3339_date(std::string_view text);

// True when `expires_at` reads as an RFC 3339 date-time whose date is before the local calendar
// date of `now_unix`. The time of day plays no part; an unreadable text never expires.
bool subscription_expired(const std::optional<std::string>& expires_at, std::int64_t now_unix);

}  // namespace hl
