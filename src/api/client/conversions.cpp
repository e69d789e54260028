/*
 * Turns the service's decoded records into the client's own shapes. Subscriptions become summary
 * rows, with fixed labels for status codes 0..5. Server locations become stored profiles, one per
 * location that has an OpenVPN node. The "/ip" body becomes a PublicIp after trimming and
 * rejecting unspecified addresses, and a few records are written back out as JSON text. Every
 * function here is pure, with no shared state.
 */
#include "api/client/conversions.h"

#include <algorithm>

#include "core/text.h"

namespace hl::api {

std::string subscription_status_label(const Subscription& subscription) {
  switch (subscription.status) {
    case 0:
      return "Inactive";
    case 1:
      return "Active";
    case 2:
      return "Expired";
    case 3:
      return "Cancelled";
    case 4:
      return "Pending";
    case 5:
      return "Cancellation requested";
    default:
      // For codes outside 0..5 the service's label is passed through unchanged, even if empty.
      return subscription.status_label;
  }
}

SubscriptionSummary subscription_summary_from_record(const Subscription& s) {
  SubscriptionSummary row;
  row.id = s.id;
  row.order_no = s.order_no;
  row.status = s.status;
  row.status_label = subscription_status_label(s);
  row.package_name = s.package.name.value_or("VPN");
  row.billing_cycle_label = s.billing_cycle_label.value_or("");
  row.amount = s.amount;
  // The fixed fallback symbol is used when the currency or its symbol is absent.
  row.currency_symbol = s.currency && s.currency->symbol ? *s.currency->symbol : "\xE2\x82\xAC";
  row.payment_method = s.payment_method;
  row.payment_status = s.payment_status;
  row.expires_at = s.expires_at;
  row.suspended = s.vpn.suspended;
  row.username = s.vpn.username;
  // The row carries only whether a non-empty VPN password exists, not the password itself.
  row.has_password = s.vpn.password && !s.vpn.password->empty();
  return row;
}

std::vector<SubscriptionSummary> subscription_summaries(const std::vector<Subscription>& records) {
  std::vector<SubscriptionSummary> rows;
  rows.reserve(records.size());
  for (const auto& record : records)
    rows.push_back(subscription_summary_from_record(record));
  return rows;
}

std::optional<StoredProfile> profile_from_location(const ServerLocation& location) {
  // The client speaks OpenVPN only: a node of another protocol would be a profile that fails at
  // every connect.
  const auto offers_openvpn = [](const ServerNode& node) {
    // Case-insensitive on ASCII, so "OpenVPN" matches.
    return equals_ignoring_ascii_case(node.protocol, "openvpn");
  };
  const ServerNode* chosen = nullptr;
  // The first choice is the OpenVPN node whose host equals the location's host exactly
  // (case-sensitive).
  if (location.host && !location.host->empty()) {
    for (const auto& node : location.nodes) {
      if (node.host == *location.host && offers_openvpn(node)) {
        chosen = &node;
        break;
      }
    }
  }
  // Otherwise the first OpenVPN node is taken. A location with none gives no profile, even when
  // its host is set.
  if (!chosen) {
    const auto first = std::find_if(location.nodes.begin(), location.nodes.end(), offers_openvpn);
    if (first == location.nodes.end()) return std::nullopt;
    chosen = &*first;
  }

  std::string endpoint;
  // The node's own host wins; the location's host is used only when the node's is empty. With
  // neither there is nothing to connect to, so no profile.
  if (!chosen->host.empty()) {
    endpoint = chosen->host;
  } else if (location.host && !location.host->empty()) {
    endpoint = *location.host;
  } else {
    return std::nullopt;
  }

  StoredProfile profile;
  // For example, node id 42 gives "srv42". Ids come from nodes, so two locations sharing a node id
  // yield equal ids.
  profile.id = "srv" + std::to_string(chosen->id);
  profile.name = location.city && !location.city->empty() ? *location.city : endpoint;
  profile.location = endpoint;
  profile.country_code = location.country_code.value_or("");
  profile.city = location.city.value_or("");
  profile.endpoint = endpoint;
  // The profile has no config text or measured latency yet; both are filled elsewhere.
  profile.config = "";
  profile.latency_ms = std::nullopt;
  profile.server_id = chosen->id;
  return profile;
}

std::vector<StoredProfile> profiles_from_locations(const std::vector<ServerLocation>& locations) {
  std::vector<StoredProfile> profiles;
  for (const auto& location : locations) {
    if (auto profile = profile_from_location(location)) profiles.push_back(std::move(*profile));
  }
  return profiles;
}

std::optional<PublicIp> parse_public_ip(std::string_view body) {
  PublicIp record;
  json::JsonError error;
  if (!json::parse_into(body, record, error)) return std::nullopt;

  std::string ip(trim_unicode(record.ip));
  // Only emptiness and the two unspecified addresses are rejected; the text is not otherwise
  // checked as an address.
  if (ip.empty() || ip == "::" || ip == "0.0.0.0") return std::nullopt;
  PublicIp out;
  out.ip = std::move(ip);
  out.location = std::string(trim_unicode(record.location));
  if (record.country_code) {
    // After trimming and uppercasing the code must be exactly two bytes: " nl " becomes "NL",
    // while "NLD" is dropped and country_code stays unset.
    std::string code = to_upper_full(trim_unicode(*record.country_code));
    if (code.size() == 2) out.country_code = std::move(code);
  }
  return out;
}

std::string serialize_profile(const Profile& profile) {
  return json::to_string(profile);
}
std::string serialize_invoice(const std::vector<Invoice>& invoices) {
  return json::to_string(invoices);
}
std::string serialize_support_ticket(const SupportTicket& ticket) {
  return json::to_string(ticket);
}
std::string serialize_support_tickets(const std::vector<SupportTicket>& tickets) {
  return json::to_string(tickets);
}
std::string serialize_subscription_summary(const SubscriptionSummary& row) {
  return json::to_string(row);
}

}  // namespace hl::api
