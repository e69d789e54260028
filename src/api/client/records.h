/*
 * Declares the plain records exchanged with the service, together with a `Schema` specialization
 * for each one. Each schema lists, in declaration order, how each member is keyed and whether it
 * must appear (required), may be absent as an std::optional (optional), or falls back to its
 * initializer (defaulted). Read records nest: a `Subscription` holds a `SubscriptionPackageRef`,
 * an optional `Currency` and a `VpnCredentials`. Every JSON reply except "/ip" is decoded as
 * `Envelope<T>`. Records sent back out to the interface go through the serialize_* writers
 * instead.
 */
#pragma once
// The service's records as the client reads and writes them, each with its schema table (which
// drives both the strict reader and the writer), and the `Envelope` every JSON reply but "/ip"
// comes in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "core/result.h"

namespace hl::api {

// ---- account ----

struct Customer {
  // Required by the schema, so a customer object without "id" fails to decode rather than reading
  // as 0.
  std::uint64_t id = 0;
  std::string email;
  // Optional, so an absent name and a missing key both leave it empty, which is distinct from an
  // empty string.
  std::optional<std::string> name;
  friend bool operator==(const Customer&, const Customer&) = default;
};

// Carried inside `AuthData`; only `access_token` is required, and per endpoints.h it becomes the
// client's bearer token after login or two-factor verification.
struct ApiToken {
  std::string access_token;
  // Never used; the service may leave it out. The array form keeps its place.
  std::optional<std::string> token_type;
  // Marked array_required like token_type, so the array form keeps positions for all three
  // members.
  std::optional<std::string> expires_at;
  friend bool operator==(const ApiToken&, const ApiToken&) = default;
};

// The 200 branch of login and the result of verify_two_factor; both members are required objects.
struct AuthData {
  ApiToken token;
  Customer customer;
  friend bool operator==(const AuthData&, const AuthData&) = default;
};

// The 202 branch of login; every member is required, so a partial challenge is a decode failure,
// not a default-filled value.
struct TwoFactorChallenge {
  bool two_factor_required = false;
  std::string challenge_token;
  // An unsigned count, as delivered by the service.
  std::uint64_t expires_in = 0;
  friend bool operator==(const TwoFactorChallenge&, const TwoFactorChallenge&) = default;
};

// The defaulted comparison compares all 13 members, so two profiles are equal only when every
// optional text also matches.
struct Profile {
  std::uint64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> postal_code;
  std::optional<std::string> country;
  std::optional<std::string> dob;
  // Defaulted in the schema: a reply without this key reads as false instead of failing.
  bool two_factor_enabled = false;
  bool email_verified = false;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Unlike `Profile`, it has no id, email or verification flags, so those cannot be sent in an
// update; every member is optional.
struct ProfilePatch {
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> postal_code;
  std::optional<std::string> country;
  std::optional<std::string> dob;
  friend bool operator==(const ProfilePatch&, const ProfilePatch&) = default;
};

// Built by make_login_request with the email trimmed and the password kept exactly as given; all
// three members are required when written.
struct LoginRequest {
  std::string email;
  std::string password;
  std::string device_name;
};

// Its code is trimmed by make_two_factor_request while challenge_token is kept exactly as given.
struct TwoFactorRequest {
  std::string challenge_token;
  std::string code;
  std::string device_name;
};

// ---- subscriptions ----

struct SubscriptionPackageRef {
  // Defaulted, so a package object `{}` reads as id 0 with no name.
  std::uint64_t id = 0;
  std::optional<std::string> name;
  friend bool operator==(const SubscriptionPackageRef&, const SubscriptionPackageRef&) = default;
};

struct Currency {
  std::uint64_t id = 0;
  std::optional<std::string> code;
  std::optional<std::string> symbol;
  friend bool operator==(const Currency&, const Currency&) = default;
};

// Required inside `Subscription`, and its own "provisioned" key is required too, so a vpn object
// without it makes the whole subscription fail.
struct VpnCredentials {
  bool provisioned = false;
  bool suspended = false;
  std::optional<std::uint64_t> account_id;
  std::optional<std::string> username;
  // The VPN password text, unlike `SubscriptionSummary`, which keeps only whether one exists.
  std::optional<std::string> password;
  std::optional<std::string> provisioned_at;
  friend bool operator==(const VpnCredentials&, const VpnCredentials&) = default;
};

// Worked example: {"id":5,"status":1,"package":{},"vpn":{"provisioned":false}} decodes with
// order_no "", amount 0.0, is_auto_renew false and no currency.
struct Subscription {
  std::uint64_t id = 0;
  std::string order_no;
  // A numeric code; the readable form is `status_label`, which is defaulted to empty when absent.
  std::uint64_t status = 0;
  std::string status_label;
  SubscriptionPackageRef package;
  std::uint64_t billing_cycle = 0;
  std::optional<std::string> billing_cycle_label;
  // A double, so amounts are not exact decimals; `discount` is read the same way.
  double amount = 0.0;
  double discount = 0.0;
  std::optional<Currency> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_status;
  bool is_auto_renew = false;
  std::optional<std::string> created_at;
  std::optional<std::string> starts_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> paid_at;
  VpnCredentials vpn;
  friend bool operator==(const Subscription&, const Subscription&) = default;
};

// Returned by fetch_openvpn_config; `content` is its only required member, while every other
// member is defaulted or optional.
struct OpenVpnConfigPayload {
  std::uint64_t order_id = 0;
  std::uint64_t server_id = 0;
  // Present only when a port was chosen, in line with the optional port_id parameter of
  // openvpn_config_path.
  std::optional<std::uint64_t> port_id;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::string> host;
  std::optional<std::string> username;
  std::optional<std::string> name;
  std::string content;
  // Defaulted to false when the reply has no "cached" key.
  bool cached = false;
  std::optional<std::string> cached_at;
  friend bool operator==(const OpenVpnConfigPayload&, const OpenVpnConfigPayload&) = default;
};

// The flat row the interface and the connect flow see instead of a `Subscription`.
struct SubscriptionSummary {
  // Every non-optional member is required in its schema, so the writer always emits them.
  std::uint64_t id = 0;
  std::string order_no;
  std::uint64_t status = 0;
  std::string status_label;
  std::string package_name;
  // Plain strings here, where `Subscription` has an optional label and an optional currency: an
  // absent source value has to become some text when the row is built.
  std::string billing_cycle_label;
  double amount = 0.0;
  std::string currency_symbol;
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_status;
  std::optional<std::string> expires_at;
  bool suspended = false;
  std::optional<std::string> username;
  // Replaces the password itself, so serialize_subscription_summary never writes the VPN password.
  bool has_password = false;
  friend bool operator==(const SubscriptionSummary&, const SubscriptionSummary&) = default;
};

// ---- catalogue ----

struct ServerNode {
  // Every node member is defaulted, so an empty node object reads as protocol "", id 0, host ""
  // and capacity 0.
  std::string protocol;
  std::uint64_t id = 0;
  std::string host;
  std::uint64_t capacity = 0;
  friend bool operator==(const ServerNode&, const ServerNode&) = default;
};

struct ServerLocation {
  // A string here, whereas `ServerNode::id` is a number; the two are not interchangeable.
  std::string id;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::string> host;
  // Defaulted lists: a location without "hosts", "protocols" or "nodes" reads as empty vectors,
  // not as a failure.
  std::vector<std::string> hosts;
  std::uint64_t capacity = 0;
  std::vector<std::string> protocols;
  std::vector<std::string> upstream_protocols;
  std::vector<ServerNode> nodes;
  std::optional<std::string> flag;
  friend bool operator==(const ServerLocation&, const ServerLocation&) = default;
};

// ---- invoices and tickets ----

struct InvoiceCurrency {
  std::optional<std::string> code;
  std::optional<std::string> symbol;
  friend bool operator==(const InvoiceCurrency&, const InvoiceCurrency&) = default;
};

// Only "id" is required; a pdf_url may be absent, and download_invoice_pdf takes an order id
// instead.
struct Invoice {
  std::uint64_t id = 0;
  std::string order_no;
  std::uint64_t status = 0;
  std::optional<std::string> status_label;
  std::optional<std::string> package;
  double amount = 0.0;
  std::optional<InvoiceCurrency> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_status;
  std::optional<std::string> issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> paid_at;
  std::optional<std::string> pdf_url;
  friend bool operator==(const Invoice&, const Invoice&) = default;
};

struct TicketResponse {
  std::uint64_t id = 0;
  std::string message;
  // Defaulted to empty, like the message itself.
  std::string from;
  std::optional<std::string> created_at;
  friend bool operator==(const TicketResponse&, const TicketResponse&) = default;
};

struct SupportTicket {
  std::uint64_t id = 0;
  std::string title;
  std::string message;
  std::uint64_t status = 0;
  std::optional<std::string> status_label;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  // Defaulted, so a ticket listed without replies reads with an empty vector.
  std::vector<TicketResponse> responses;
  friend bool operator==(const SupportTicket&, const SupportTicket&) = default;
};

// ---- public address ----

struct PublicIp {
  // Both texts are defaulted to empty when absent.
  std::string ip;
  std::string location;
  std::optional<std::string> country_code;
  friend bool operator==(const PublicIp&, const PublicIp&) = default;
};

// ---- envelope ----

template <class T>
struct Envelope {
  // Value-initialized, so a T with no default member initializers still starts zeroed; the schema
  // makes "data" required.
  T data{};
  std::optional<std::string> message;
  // Kept as raw JSON and checked against no schema.
  std::optional<nlohmann::json> meta;
};

// Decodes a whole reply body into the envelope of T; the error text ends in the position.
template <class T>
Result<Envelope<T>> decode_envelope(std::string_view body_text) {
  // The same decode that send_json_request in endpoints.h performs through parse_into, but with no
  // status check and no body excerpt in the error.
  return json::parse<Envelope<T>>(body_text);
}

// Writers of the records the interface receives (compact JSON).
std::string serialize_profile(const Profile& profile);
std::string serialize_invoice(const std::vector<Invoice>& invoices);
std::string serialize_support_ticket(const SupportTicket& ticket);
std::string serialize_support_tickets(const std::vector<SupportTicket>& tickets);
std::string serialize_subscription_summary(const SubscriptionSummary& row);

}  // namespace hl::api

namespace hl::json {

// The count in array_length_text matches the number of entries in fields (here 3); adding a member
// means updating both, in declaration order.
template <>
struct Schema<api::Customer> {
  static constexpr std::string_view name = "struct Customer";
  static constexpr std::string_view array_length_text = "struct Customer with 3 elements";
  static constexpr auto fields =
      std::make_tuple(required("id", &api::Customer::id), required("email", &api::Customer::email),
                      optional("name", &api::Customer::name));
};

template <>
struct Schema<api::ApiToken> {
  static constexpr std::string_view name = "struct ApiToken";
  static constexpr std::string_view array_length_text = "struct ApiToken with 3 elements";
  // Only access_token is required in object form; the other two carry array_required for the array
  // form.
  static constexpr auto fields =
      std::make_tuple(required("access_token", &api::ApiToken::access_token),
                      optional("token_type", &api::ApiToken::token_type).array_required(),
                      optional("expires_at", &api::ApiToken::expires_at).array_required());
};

template <>
struct Schema<api::AuthData> {
  static constexpr std::string_view name = "struct AuthData";
  static constexpr std::string_view array_length_text = "struct AuthData with 2 elements";
  static constexpr auto fields = std::make_tuple(required("token", &api::AuthData::token),
                                                 required("customer", &api::AuthData::customer));
};

template <>
struct Schema<api::TwoFactorChallenge> {
  static constexpr std::string_view name = "struct TwoFactorChallenge";
  static constexpr std::string_view array_length_text = "struct TwoFactorChallenge with 3 elements";
  // All three entries are required, matching the rule that a partial challenge does not decode.
  static constexpr auto fields = std::make_tuple(
      required("two_factor_required", &api::TwoFactorChallenge::two_factor_required),
      required("challenge_token", &api::TwoFactorChallenge::challenge_token),
      required("expires_in", &api::TwoFactorChallenge::expires_in));
};

template <>
struct Schema<api::Profile> {
  using P = api::Profile;
  static constexpr std::string_view name = "struct Profile";
  static constexpr std::string_view array_length_text = "struct Profile with 13 elements";
  // Thirteen entries, as array_length_text says; the two flags are defaulted and the nine texts
  // optional.
  static constexpr auto fields = std::make_tuple(
      required("id", &P::id), required("email", &P::email), optional("name", &P::name),
      optional("first_name", &P::first_name), optional("last_name", &P::last_name),
      optional("phone", &P::phone), optional("address", &P::address), optional("city", &P::city),
      optional("postal_code", &P::postal_code), optional("country", &P::country),
      optional("dob", &P::dob), defaulted("two_factor_enabled", &P::two_factor_enabled),
      defaulted("email_verified", &P::email_verified));
};

template <>
struct Schema<api::ProfilePatch> {
  using P = api::ProfilePatch;
  // No array_length_text, like the other schemas that are only written (LoginRequest,
  // TwoFactorRequest, SubscriptionSummary).
  static constexpr std::string_view name = "struct ProfilePatch";
  static constexpr auto fields =
      std::make_tuple(optional("first_name", &P::first_name), optional("last_name", &P::last_name),
                      optional("phone", &P::phone), optional("address", &P::address),
                      optional("city", &P::city), optional("postal_code", &P::postal_code),
                      optional("country", &P::country), optional("dob", &P::dob));
};

template <>
struct Schema<api::LoginRequest> {
  using R = api::LoginRequest;
  static constexpr std::string_view name = "struct LoginRequest";
  static constexpr auto fields =
      std::make_tuple(required("email", &R::email), required("password", &R::password),
                      required("device_name", &R::device_name));
};

template <>
struct Schema<api::TwoFactorRequest> {
  using R = api::TwoFactorRequest;
  static constexpr std::string_view name = "struct TwoFactorRequest";
  static constexpr auto fields =
      std::make_tuple(required("challenge_token", &R::challenge_token), required("code", &R::code),
                      required("device_name", &R::device_name));
};

template <>
struct Schema<api::SubscriptionPackageRef> {
  using R = api::SubscriptionPackageRef;
  static constexpr std::string_view name = "struct SubscriptionPackageRef";
  // Read nested in `Subscription` yet has no array_length_text, as do `Currency` and
  // `InvoiceCurrency`.
  static constexpr auto fields =
      std::make_tuple(defaulted("id", &R::id), optional("name", &R::name));
};

template <>
struct Schema<api::Currency> {
  using R = api::Currency;
  static constexpr std::string_view name = "struct Currency";
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), optional("code", &R::code), optional("symbol", &R::symbol));
};

template <>
struct Schema<api::VpnCredentials> {
  using R = api::VpnCredentials;
  static constexpr std::string_view name = "struct VpnCredentials";
  static constexpr std::string_view array_length_text = "struct VpnCredentials with 6 elements";
  // Only "provisioned" is required; "suspended" falls back to false.
  static constexpr auto fields = std::make_tuple(
      required("provisioned", &R::provisioned), defaulted("suspended", &R::suspended),
      optional("account_id", &R::account_id), optional("username", &R::username),
      optional("password", &R::password), optional("provisioned_at", &R::provisioned_at));
};

template <>
struct Schema<api::Subscription> {
  using R = api::Subscription;
  static constexpr std::string_view name = "struct Subscription";
  static constexpr std::string_view array_length_text = "struct Subscription with 18 elements";
  // Eighteen entries; the only required ones are id, status, package and vpn.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), defaulted("order_no", &R::order_no), required("status", &R::status),
      defaulted("status_label", &R::status_label), required("package", &R::package),
      defaulted("billing_cycle", &R::billing_cycle),
      optional("billing_cycle_label", &R::billing_cycle_label), defaulted("amount", &R::amount),
      defaulted("discount", &R::discount), optional("currency", &R::currency),
      optional("payment_method", &R::payment_method),
      optional("payment_status", &R::payment_status), defaulted("is_auto_renew", &R::is_auto_renew),
      optional("created_at", &R::created_at), optional("starts_at", &R::starts_at),
      optional("expires_at", &R::expires_at), optional("paid_at", &R::paid_at),
      required("vpn", &R::vpn));
};

template <>
struct Schema<api::OpenVpnConfigPayload> {
  using R = api::OpenVpnConfigPayload;
  static constexpr std::string_view name = "struct OpenVpnConfigPayload";
  static constexpr std::string_view array_length_text =
      "struct OpenVpnConfigPayload with 11 elements";
  // content is the only required entry; order_id and server_id default to 0.
  static constexpr auto fields = std::make_tuple(
      defaulted("order_id", &R::order_id), defaulted("server_id", &R::server_id),
      optional("port_id", &R::port_id), optional("country_code", &R::country_code),
      optional("city", &R::city), optional("host", &R::host), optional("username", &R::username),
      optional("name", &R::name), required("content", &R::content), defaulted("cached", &R::cached),
      optional("cached_at", &R::cached_at));
};

template <>
struct Schema<api::SubscriptionSummary> {
  using R = api::SubscriptionSummary;
  static constexpr std::string_view name = "struct SubscriptionSummary";
  // Every entry that is not an std::optional is required, so the writer emits all of them.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("order_no", &R::order_no), required("status", &R::status),
      required("status_label", &R::status_label), required("package_name", &R::package_name),
      required("billing_cycle_label", &R::billing_cycle_label), required("amount", &R::amount),
      required("currency_symbol", &R::currency_symbol),
      optional("payment_method", &R::payment_method),
      optional("payment_status", &R::payment_status), optional("expires_at", &R::expires_at),
      required("suspended", &R::suspended), optional("username", &R::username),
      required("has_password", &R::has_password));
};

template <>
struct Schema<api::ServerNode> {
  using R = api::ServerNode;
  static constexpr std::string_view name = "struct ServerNode";
  static constexpr auto fields =
      std::make_tuple(defaulted("protocol", &R::protocol), defaulted("id", &R::id),
                      defaulted("host", &R::host), defaulted("capacity", &R::capacity));
};

template <>
struct Schema<api::ServerLocation> {
  using R = api::ServerLocation;
  static constexpr std::string_view name = "struct ServerLocation";
  // Every entry is either defaulted or optional, so `{}` reads as a location with an empty id.
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), optional("country_code", &R::country_code),
      optional("city", &R::city), optional("host", &R::host), defaulted("hosts", &R::hosts),
      defaulted("capacity", &R::capacity), defaulted("protocols", &R::protocols),
      defaulted("upstream_protocols", &R::upstream_protocols), defaulted("nodes", &R::nodes),
      optional("flag", &R::flag));
};

template <>
struct Schema<api::InvoiceCurrency> {
  using R = api::InvoiceCurrency;
  static constexpr std::string_view name = "struct InvoiceCurrency";
  static constexpr auto fields =
      std::make_tuple(optional("code", &R::code), optional("symbol", &R::symbol));
};

template <>
struct Schema<api::Invoice> {
  using R = api::Invoice;
  static constexpr std::string_view name = "struct Invoice";
  static constexpr std::string_view array_length_text = "struct Invoice with 13 elements";
  // Only id is required; status defaults to 0 here, whereas it is required in `Subscription`.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), defaulted("order_no", &R::order_no), defaulted("status", &R::status),
      optional("status_label", &R::status_label), optional("package", &R::package),
      defaulted("amount", &R::amount), optional("currency", &R::currency),
      optional("payment_method", &R::payment_method),
      optional("payment_status", &R::payment_status), optional("issued_at", &R::issued_at),
      optional("expires_at", &R::expires_at), optional("paid_at", &R::paid_at),
      optional("pdf_url", &R::pdf_url));
};

template <>
struct Schema<api::TicketResponse> {
  using R = api::TicketResponse;
  static constexpr std::string_view name = "struct TicketResponse";
  static constexpr std::string_view array_length_text = "struct TicketResponse with 4 elements";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), defaulted("message", &R::message),
                      defaulted("from", &R::from), optional("created_at", &R::created_at));
};

template <>
struct Schema<api::SupportTicket> {
  using R = api::SupportTicket;
  static constexpr std::string_view name = "struct SupportTicket";
  static constexpr std::string_view array_length_text = "struct SupportTicket with 8 elements";
  // responses is defaulted, so it becomes an empty vector when absent.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), defaulted("title", &R::title), defaulted("message", &R::message),
      defaulted("status", &R::status), optional("status_label", &R::status_label),
      optional("created_at", &R::created_at), optional("updated_at", &R::updated_at),
      defaulted("responses", &R::responses));
};

template <>
struct Schema<api::PublicIp> {
  using R = api::PublicIp;
  static constexpr std::string_view name = "struct PublicIp";
  // An empty object reads as ip "" and location "".
  static constexpr auto fields =
      std::make_tuple(defaulted("ip", &R::ip), defaulted("location", &R::location),
                      optional("country_code", &R::country_code));
};

template <class T>
struct Schema<api::Envelope<T>> {
  using R = api::Envelope<T>;
  static constexpr std::string_view name = "struct Envelope";
  static constexpr std::string_view array_length_text = "struct Envelope with 3 elements";
  // data is required for every T, so a body like {"message":"ok"} without "data" fails even when T
  // has all-defaulted members.
  static constexpr auto fields = std::make_tuple(
      required("data", &R::data), optional("message", &R::message), optional("meta", &R::meta));
};

}  // namespace hl::json
