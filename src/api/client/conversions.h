#pragma once
// Pure conversions of the service's records: subscription rows, profiles from the catalogue, and
// the public address from the "/ip" body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/records.h"
#include "core/state/records.h"

namespace hl::api {

// "Inactive", "Active", "Expired", "Cancelled", "Pending", "Cancellation requested" for 0..5;
// the service's own label for any other code.
std::string subscription_status_label(const Subscription& subscription);
SubscriptionSummary subscription_summary_from_record(const Subscription& subscription);
std::vector<SubscriptionSummary> subscription_summaries(const std::vector<Subscription>& records);

// One profile per location with a usable OpenVPN node (the one the location's host names, else
// the first), in catalogue order; none for the others.
std::optional<StoredProfile> profile_from_location(const ServerLocation& location);
std::vector<StoredProfile> profiles_from_locations(const std::vector<ServerLocation>& locations);

// The public address from the bare "/ip" body; none when the body is unusable.
std::optional<PublicIp> parse_public_ip(std::string_view body);

}  // namespace hl::api
