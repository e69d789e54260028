#pragma once
// Every endpoint of the service the client calls, with its request body and reply handling. Each
// works on the caller's own copy of the client (see api_client.h); none needs a lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client/api_client.h"
#include "api/client/records.h"

namespace hl::api {

// The device name the service records for the sign-in (D37).
#ifdef _WIN32
inline constexpr std::string_view kDeviceName = "Harrowlyne Windows";
#else
inline constexpr std::string_view kDeviceName = "Harrowlyne Linux";
#endif

// Sends, reads the whole body, maps a status outside 200..299 and decodes the envelope of T;
// a body that does not decode is `decode` with the reader's message and an excerpt of the body.
template <class T>
Result<Envelope<T>> send_json_request(const HttpRequest& request) {
  HL_TRY(ReplyText reply, send_and_read_text(request));
  if (reply.status < 200 || reply.status > 299) {
    return api_error_from_response(reply.status, reply.text);
  }
  Envelope<T> envelope;
  json::JsonError error;
  if (!json::parse_into(reply.text, envelope, error)) {
    return decode_error_with_excerpt(error.to_string(), reply.text);
  }
  return envelope;
}

// A body built in place: every value a text, keys written in ascending byte order.
std::string object_body(const std::map<std::string, std::string>& members);

// Request bodies as the commands build them: the e-mail address and the code trimmed, the
// password and the challenge token exactly as given.
LoginRequest make_login_request(std::string_view email, std::string_view password);
TwoFactorRequest make_two_factor_request(std::string_view challenge_token, std::string_view code);

// Row 1. 200: the account's token becomes the client's bearer token; 202: the challenge. Any
// other status (201 and 204 included) is mapped as an error; decode failures carry no excerpt.
using LoginOutcome = std::variant<AuthData, TwoFactorChallenge>;
Result<LoginOutcome> login(ApiClient& client, const LoginRequest& request);
// Row 2; the token received becomes the client's bearer token.
Result<AuthData> verify_two_factor(ApiClient& client, const TwoFactorRequest& request);
// Rows 3, 4, 7: only the status counts.
Status logout(const ApiClient& client);
Status forgot_password(const ApiClient& client, std::string_view email);
Status change_password(const ApiClient& client, std::string_view current_password,
                       std::string_view password, std::string_view password_confirmation);
// Rows 5, 6.
Result<Profile> fetch_profile(const ApiClient& client);
Result<Profile> update_profile(const ApiClient& client, const ProfilePatch& patch);
// Rows 8 to 12.
Result<std::vector<Subscription>> fetch_subscriptions(const ApiClient& client);
Result<Subscription> fetch_subscription(const ApiClient& client, std::uint64_t subscription_id);
Result<Subscription> change_vpn_password(const ApiClient& client, std::uint64_t order_id,
                                         std::string_view password,
                                         std::string_view password_confirmation);
Result<Subscription> cancel_subscription(const ApiClient& client, std::uint64_t order_id);
std::string openvpn_config_path(std::uint64_t subscription_id, std::uint64_t server_id,
                                std::optional<std::uint64_t> port_id);
Result<OpenVpnConfigPayload> fetch_openvpn_config(const ApiClient& client,
                                                  std::uint64_t subscription_id,
                                                  std::uint64_t server_id,
                                                  std::optional<std::uint64_t> port_id);
// Row 13.
Result<std::vector<ServerLocation>> fetch_server_locations(const ApiClient& client);
// Rows 14, 15.
Result<std::vector<Invoice>> fetch_invoices(const ApiClient& client);
struct InvoiceFile {
  // Only when it holds printable ASCII and tabs alone.
  std::optional<std::string> content_disposition;
  std::string bytes;  // unchanged
};
Result<InvoiceFile> download_invoice_pdf(const ApiClient& client, std::uint64_t order_id);
// Rows 16 to 19; the texts of new tickets and replies are trimmed.
Result<std::vector<SupportTicket>> fetch_tickets(const ApiClient& client);
Result<SupportTicket> fetch_ticket(const ApiClient& client, std::uint64_t ticket_id);
Result<SupportTicket> create_ticket(const ApiClient& client, std::string_view subject,
                                    std::string_view message);
Result<SupportTicket> reply_ticket(const ApiClient& client, std::uint64_t ticket_id,
                                   std::string_view message);
// Which connection a public-address lookup goes on. While a tunnel is up each lookup opens its
// own, so no connection from before the tunnel answers with the old address; before a connect the
// path is the one the connect's other requests take, and the lookup shares their kept-alive
// connection instead of paying a handshake of its own.
enum class IpLookupConnection { kFresh, kPooled };

// Row 20: by default on the unpooled client with "Connection: close"; none when the body names no
// usable address. Retries are the callers'.
Result<std::optional<PublicIp>> lookup_public_ip(
    const ApiClient& client, IpLookupConnection connection = IpLookupConnection::kFresh);

}  // namespace hl::api
