/*
 * Provides one function per REST endpoint. Each builds its request with api_request or
 * build_api_request, attaches a JSON body through with_body where the endpoint takes one, and
 * sends it. Most go through send_for_data, which decodes the reply's envelope and returns its data
 * member. login, download_invoice_pdf and lookup_public_ip read replies themselves, since they
 * branch on status or keep raw bytes. Only login and verify_two_factor take a mutable client; they
 * store the access token so later requests built from that client carry the bearer header.
 */
#include "api/client/endpoints.h"

#include "api/client/conversions.h"
#include "core/text.h"

namespace hl::api {

// Builds a flat object of string members, for request bodies that have no record type.
std::string object_body(const std::map<std::string, std::string>& members) {
  return json::to_string(members);
}

LoginRequest make_login_request(std::string_view email, std::string_view password) {
  // The email is trimmed, while the password is sent exactly as typed, surrounding spaces
  // included.
  return LoginRequest{std::string(trim_unicode(email)), std::string(password),
                      std::string(kDeviceName)};
}

TwoFactorRequest make_two_factor_request(std::string_view challenge_token, std::string_view code) {
  // Only the code is trimmed; the challenge token is passed unchanged.
  return TwoFactorRequest{std::string(challenge_token), std::string(trim_unicode(code)),
                          std::string(kDeviceName)};
}

namespace {

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

template <class T>
Result<T> send_for_data(const HttpRequest& request) {
  // Any send or decode failure is returned as is; on success only the envelope's data member is
  // kept.
  HL_TRY(Envelope<T> envelope, send_json_request<T>(request));
  return std::move(envelope.data);
}

// The request is taken by value and returned, so the builder's result moves through without a
// named temporary.
HttpRequest with_body(HttpRequest request, std::string body) {
  request.set_json_body(std::move(body));
  return request;
}

std::string id_text(std::uint64_t id) {
  return std::to_string(id);
}

}  // namespace

Result<LoginOutcome> login(ApiClient& client, const LoginRequest& body) {
  HttpRequest request =
      with_body(api_request(client, "POST", "/auth/login"), json::to_string(body));
  HL_TRY(ReplyText reply, send_and_read_text(request));
  json::JsonError error;
  // 202 means a second factor is needed: the challenge is returned and no token is stored. 200
  // stores the access token in the caller's client. Any other status, another 2xx included, is an
  // error.
  if (reply.status == 202) {
    Envelope<TwoFactorChallenge> envelope;
    // The sign-in reply carries secrets: its decode errors quote nothing of the body.
    if (!json::parse_into(reply.text, envelope, error)) return json::to_app_error(error);
    return LoginOutcome(std::move(envelope.data));
  }
  if (reply.status == 200) {
    Envelope<AuthData> envelope;
    if (!json::parse_into(reply.text, envelope, error)) return json::to_app_error(error);
    // The token is written before returning, so the caller's client can send authorised requests
    // straight away.
    client.token = envelope.data.token.access_token;
    return LoginOutcome(std::move(envelope.data));
  }
  return api_error_from_response(reply.status, reply.text);
}

Result<AuthData> verify_two_factor(ApiClient& client, const TwoFactorRequest& body) {
  HttpRequest request =
      with_body(api_request(client, "POST", "/auth/two-factor"), json::to_string(body));
  // HL_TRY returns on failure, so the token changes only after a successful decode.
  HL_TRY(AuthData data, send_for_data<AuthData>(request));
  client.token = data.token.access_token;
  return data;
}

Status logout(const ApiClient& client) {
  return send_request_expect_success(api_request(client, "POST", "/auth/logout"));
}

Status forgot_password(const ApiClient& client, std::string_view email) {
  return send_request_expect_success(
      with_body(api_request(client, "POST", "/auth/forgot-password"),
                object_body({{"email", std::string(trim_unicode(email))}})));
}

Status change_password(const ApiClient& client, std::string_view current_password,
                       std::string_view password, std::string_view password_confirmation) {
  return send_request_expect_success(
      with_body(api_request(client, "POST", "/me/password"),
                object_body({{"current_password", std::string(current_password)},
                             {"password", std::string(password)},
                             {"password_confirmation", std::string(password_confirmation)}})));
}

Result<Profile> fetch_profile(const ApiClient& client) {
  return send_for_data<Profile>(api_request(client, "GET", "/me"));
}

Result<Profile> update_profile(const ApiClient& client, const ProfilePatch& patch) {
  return send_for_data<Profile>(
      with_body(api_request(client, "PATCH", "/me"), json::to_string(patch)));
}

Result<std::vector<Subscription>> fetch_subscriptions(const ApiClient& client) {
  // Only the first page of up to 50 is requested; no further pages are fetched.
  return send_for_data<std::vector<Subscription>>(
      api_request(client, "GET", "/subscriptions?per_page=50"));
}

Result<Subscription> fetch_subscription(const ApiClient& client, std::uint64_t subscription_id) {
  return send_for_data<Subscription>(
      api_request(client, "GET", "/subscriptions/" + id_text(subscription_id)));
}

Result<Subscription> change_vpn_password(const ApiClient& client, std::uint64_t order_id,
                                         std::string_view password,
                                         std::string_view password_confirmation) {
  return send_for_data<Subscription>(with_body(
      api_request(client, "POST", "/subscriptions/" + id_text(order_id) + "/vpn-password"),
      object_body({{"password", std::string(password)},
                   {"password_confirmation", std::string(password_confirmation)}})));
}

Result<Subscription> cancel_subscription(const ApiClient& client, std::uint64_t order_id) {
  return send_for_data<Subscription>(
      api_request(client, "POST", "/subscriptions/" + id_text(order_id) + "/cancel"));
}

std::string openvpn_config_path(std::uint64_t subscription_id, std::uint64_t server_id,
                                std::optional<std::uint64_t> port_id) {
  // For example, subscription 7, server 3 and port 12 give
  // "/subscriptions/7/openvpn-config?server_id=3&port_id=12". Without a port the parameter is left
  // out.
  std::string path = "/subscriptions/" + id_text(subscription_id) +
                     "/openvpn-config?server_id=" + id_text(server_id);
  if (port_id) path += "&port_id=" + id_text(*port_id);
  return path;
}

Result<OpenVpnConfigPayload> fetch_openvpn_config(const ApiClient& client,
                                                  std::uint64_t subscription_id,
                                                  std::uint64_t server_id,
                                                  std::optional<std::uint64_t> port_id) {
  return send_for_data<OpenVpnConfigPayload>(
      api_request(client, "GET", openvpn_config_path(subscription_id, server_id, port_id)));
}

Result<std::vector<ServerLocation>> fetch_server_locations(const ApiClient& client) {
  return send_for_data<std::vector<ServerLocation>>(api_request(client, "GET", "/servers"));
}

Result<std::vector<Invoice>> fetch_invoices(const ApiClient& client) {
  return send_for_data<std::vector<Invoice>>(api_request(client, "GET", "/invoices?per_page=50"));
}

Result<InvoiceFile> download_invoice_pdf(const ApiClient& client, std::uint64_t order_id) {
  HttpRequest request = api_request(client, "GET", "/invoices/" + id_text(order_id) + "/pdf");
  HttpFailure failure;
  // PDF bodies get the larger cap, and the failure details are filled in for the status check
  // below.
  auto sent = send_http(request, kPdfBodyCap, &failure);
  if (!sent.ok()) {
    // A failed reply whose body could not be read is mapped by its status alone (R14).
    if (failure.status != 0 && !is_success(static_cast<std::uint16_t>(failure.status))) {
      return api_error_from_response(static_cast<std::uint16_t>(failure.status), "");
    }
    return std::move(sent).error();
  }
  HttpResponse response = std::move(sent).value();
  auto status = static_cast<std::uint16_t>(response.status);
  if (!is_success(status)) {
    return api_error_from_response(status, decode_utf8_lossy(response.body));
  }
  InvoiceFile file;
  // The header is kept only if every byte is tab or printable ASCII; otherwise it is dropped whole
  // and content_disposition stays unset.
  if (auto disposition = response.header("Content-Disposition")) {
    bool printable = true;
    for (unsigned char c : *disposition) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) printable = false;
    }
    if (printable) file.content_disposition = std::string(*disposition);
  }
  file.bytes = std::move(response.body);
  return file;
}

Result<std::vector<SupportTicket>> fetch_tickets(const ApiClient& client) {
  return send_for_data<std::vector<SupportTicket>>(
      api_request(client, "GET", "/support/tickets?per_page=50"));
}

Result<SupportTicket> fetch_ticket(const ApiClient& client, std::uint64_t ticket_id) {
  return send_for_data<SupportTicket>(
      api_request(client, "GET", "/support/tickets/" + id_text(ticket_id)));
}

Result<SupportTicket> create_ticket(const ApiClient& client, std::string_view subject,
                                    std::string_view message) {
  return send_for_data<SupportTicket>(
      with_body(api_request(client, "POST", "/support/tickets"),
                object_body({{"message", std::string(trim_unicode(message))},
                             {"title", std::string(trim_unicode(subject))}})));
}

Result<SupportTicket> reply_ticket(const ApiClient& client, std::uint64_t ticket_id,
                                   std::string_view message) {
  return send_for_data<SupportTicket>(
      with_body(api_request(client, "POST", "/support/tickets/" + id_text(ticket_id) + "/reply"),
                object_body({{"message", std::string(trim_unicode(message))}})));
}

Result<std::optional<PublicIp>> lookup_public_ip(const ApiClient& client,
                                                 IpLookupConnection connection) {
  // The fresh path uses the unpooled client and asks the server to close the connection, so the
  // lookup travels on a new connection rather than a pooled one.
  const bool fresh = connection == IpLookupConnection::kFresh;
  HttpRequest request =
      build_api_request(client, fresh ? client.http_fresh : client.http, "GET", "/ip");
  if (fresh) request.set_header("Connection", "close");
  HL_TRY(HttpResponse response, send_http(request, kJsonBodyCap));
  auto status = static_cast<std::uint16_t>(response.status);
  if (!is_success(status)) {
    return api_error_from_response(status, decode_utf8_lossy(response.body));
  }
  // An unusable body succeeds with an empty optional rather than an error.
  return parse_public_ip(response.body);
}

}  // namespace hl::api
