/*
 * Builds and drives the REST client. normalize_base_url checks the configured address before
 * new_api_client builds the pooled and unpooled HTTP clients. build_api_request turns a client
 * value and a path into a request carrying the client's stop token and bearer token.
 * send_and_read_text reads replies whole as text, and any status outside 2xx goes through
 * api_error_from_response, which maps a few codes directly and otherwise takes the service's own
 * words from a JSON body. When a body fails to decode, decode_excerpt masks secret values with a
 * tolerant scanner before cutting the text for the error message.
 */
#include "api/client/api_client.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "core/json/secret_keys.h"
#include "core/text.h"

namespace hl::api {

HttpSettings default_http_settings() {
  HttpSettings s;
  s.user_agent = std::string(kUserAgent);
  return s;
}

bool is_loopback_host(std::string_view host) {
  // Bracketed hosts are tested only as IPv6 literals equal to ::1. "[::1]" and "[0:0::1]" parse to
  // the same address and pass; "[fe80::1]" fails.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    return inet_pton(AF_INET6, inner.c_str(), &addr) == 1 &&
           std::memcmp(&addr, &in6addr_loopback, sizeof addr) == 0;
  }
  // Names compare case-insensitively, so "LocalHost" counts; lowering does not change a dotted
  // IPv4 string.
  const std::string lower = ascii_lower(host);
  if (lower == "localhost") return true;
  in_addr addr{};
  // inet_pton takes only the four-part dotted form, so "127.1" and friends are not loopback here.
  if (inet_pton(AF_INET, lower.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

namespace {

// The host of an "http://" URL: the authority without user information and port.
std::string_view http_host(std::string_view url) {
  std::string_view rest = url.substr(std::strlen("http://"));
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // A bracketed host keeps its brackets so is_loopback_host sees "[::1]". Without a closing
  // bracket the whole authority is returned, and it then fails the loopback test.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

Result<std::string> normalize_base_url(std::string_view base_url) {
  std::string_view text = trim_unicode(base_url);
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  if (text.empty()) return AppError::invalid_config(std::string(kBaseUrlSchemeMessage));
  if (!text.starts_with("https://")) {
    // Plain HTTP would carry the password and the token in clear: loopback only (D4).
    if (!text.starts_with("http://") || !is_loopback_host(http_host(text))) {
      return AppError::invalid_config(std::string(kBaseUrlSchemeMessage));
    }
  }
  if (text.find("/api/v1") == std::string_view::npos) {
    return AppError::invalid_config(std::string(kBaseUrlPathMessage));
  }
  return std::string(text);
}

Result<std::shared_ptr<HttpClient>> build_http_client(bool pooled, const HttpSettings& settings) {
  return HttpClient::build(pooled, settings);
}

Result<ApiClient> new_api_client(std::string_view base_url, const HttpSettings& settings) {
  HL_TRY(std::string normalized, normalize_base_url(base_url));
  // Each builder's failure returns at once, so a client is returned only with both HTTP clients in
  // place.
  HL_TRY(auto http, build_http_client(true, settings));
  HL_TRY(auto fresh, build_http_client(false, settings));
  return ApiClient{std::move(normalized), std::nullopt, std::move(http), std::move(fresh), {}};
}

void renew_http_client(ApiClient& client) {
  // The replacement takes the old pooled client's settings, so short time-outs given through
  // new_api_client carry over; defaults apply only when no pooled client is set.
  HttpSettings settings = client.http ? client.http->settings() : default_http_settings();
  auto renewed = build_http_client(true, settings);
  if (renewed.ok()) client.http = std::move(renewed).value();
}

void set_api_token(ApiClient& client, std::optional<std::string> token) {
  client.token = std::move(token);
}

HttpRequest build_api_request(const ApiClient& client, const std::shared_ptr<HttpClient>& http,
                              std::string_view method, std::string_view path) {
  HttpRequest request;
  // The HTTP client is the one passed in, not necessarily client.http; lookup_public_ip passes
  // http_fresh here.
  request.client = http;
  request.method = std::string(method);
  request.url = client.base_url + std::string(path);
  request.stop = client.stop;
  request.set_header("Accept", "application/json");
  // Only the token's presence is checked: an empty token still sends "Bearer ".
  if (client.token) request.set_header("Authorization", "Bearer " + *client.token);
  return request;
}

HttpRequest api_request(const ApiClient& client, std::string_view method, std::string_view path) {
  return build_api_request(client, client.http, method, path);
}

Result<ReplyText> send_and_read_text(const HttpRequest& request, std::size_t body_cap) {
  HL_TRY(HttpResponse response, send_http(request, body_cap));
  ReplyText reply;
  reply.status = static_cast<std::uint16_t>(response.status);
  reply.text = decode_utf8_lossy(response.body);
  return reply;
}

namespace {

// The service's own words from an error body: "message" and the strings of "errors".
std::optional<std::string> service_text(std::string_view body) {
  // A byte-order mark is not JSON; nlohmann would skip it.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // With exceptions off, bad input yields a discarded value instead of throwing, so an HTML or
  // truncated body ends in nullopt.
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;

  std::optional<std::string> message;
  if (auto it = value.find("message"); it != value.end() && it->is_string()) {
    message = it->get<std::string>();
  }
  std::string joined;
  // Example: {"message":"Invalid","errors":{"email":["Invalid","Taken"],"name":["Required"]}}
  // skips the repeated "Invalid", joins "Taken Required" and returns "Invalid Taken Required".
  // Non-array fields and non-string elements are skipped.
  if (auto it = value.find("errors"); it != value.end() && it->is_object()) {
    // nlohmann's object keeps its keys in ascending byte order.
    for (const auto& [key, field] : it->items()) {
      if (!field.is_array()) continue;
      for (const auto& element : field) {
        if (!element.is_string()) continue;
        // Services commonly repeat a lone field error as the message; it is said once.
        const auto& text = element.get_ref<const std::string&>();
        if (message && text == *message) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
      }
    }
  }
  if (!joined.empty()) return message ? *message + " " + joined : joined;
  // An empty message with no field errors gives nullopt, so the caller's fallback text is used.
  if (message && !message->empty()) return message;
  return std::nullopt;
}

}  // namespace

AppError api_error_from_response(std::uint16_t status, std::string_view body) {
  // These statuses are mapped without looking at the body at all.
  switch (status) {
    case 401:
      return AppError::unauthenticated();
    case 429:
      return AppError::rate_limited();
    case 502:
    case 503:
    case 504:
      return AppError::upstream_unavailable();
    default:
      break;
  }
  std::optional<std::string> text = service_text(body);
  switch (status) {
    case 403:
      return AppError::forbidden(text.value_or("This account is not allowed to do that."));
    case 422:
      return AppError::invalid_input(
          text.value_or("The server rejected the request. Please check the values and try again."));
    default:
      // Any other status with no usable text reads, for example, "request failed with status 500".
      return AppError::api(status,
                           text.value_or("request failed with status " + std::to_string(status)));
  }
}

Status send_request_expect_success(const HttpRequest& request) {
  HL_TRY(ReplyText reply, send_and_read_text(request));
  // The body of a 2xx reply is read but not examined.
  if (reply.status < 200 || reply.status > 299) {
    return api_error_from_response(reply.status, reply.text);
  }
  return {};
}

namespace {

// End of the string literal whose opening quote is at `open` (index of the closing quote, or the
// text's size when it is cut short).
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    // A backslash skips the next byte, so \" does not end the string. A trailing lone backslash
    // moves i past the end, and size is returned.
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') return i;
    ++i;
  }
  return text.size();
}

std::size_t skip_ws(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  return i;
}

bool starts_number(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

bool in_number(char c) {
  // This is a loose scan with no validation: any run of these characters is treated as one number,
  // e.g. "1e+5".
  return starts_number(c) || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Replaces the string and number values of secret keys with "***" (a password may well be all
// digits). Works on any text, well-formed or not, since the excerpt is shown exactly when the body
// did not decode.
std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Trace: {"password": "a\"b", "n":1} becomes {"password": "***", "n":1} when is_secret_key
  // accepts "password", and {"pin": 1234} becomes {"pin": ***}. Quoted text is copied through;
  // only the value after a secret key is replaced.
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    std::size_t close = string_end(text, i);
    std::string_view key = text.substr(i + 1, close - i - 1);
    out.append(text.substr(i, std::min(close + 1, text.size()) - i));
    i = close + 1;
    // The string is cut short: its remainder has already been copied, and scanning stops.
    if (close >= text.size()) break;
    if (!json::is_secret_key(key)) continue;
    std::size_t colon = skip_ws(text, i);
    // A quoted string not followed by ':' is a value, not a key, so a secret-looking array element
    // is left as is.
    if (colon >= text.size() || text[colon] != ':') continue;
    std::size_t value = skip_ws(text, colon + 1);
    if (value < text.size() && starts_number(text[value])) {
      out.append(text.substr(i, value - i));
      out += json::kMaskedValue;
      i = value;
      while (i < text.size() && in_number(text[i]))
        ++i;
      continue;
    }
    if (value >= text.size() || text[value] != '"') continue;
    out.append(text.substr(i, value - i));
    out += '"';
    out += json::kMaskedValue;
    std::size_t value_end = string_end(text, value);
    // The closing quote is written only if the input had one, so a cut-short value stays cut
    // short.
    if (value_end < text.size()) out += '"';
    i = value_end + 1;
  }
  return out;
}

}  // namespace

std::string decode_excerpt(std::string_view body_text) {
  // Redacting first lets the scanner see whole key/value pairs; cutting to 160 characters first
  // could split a key from its value.
  std::string redacted = redact_secrets(body_text);
  return std::string(truncate_chars(redacted, 160));
}

AppError decode_error_with_excerpt(std::string_view reader_message, std::string_view body_text) {
  std::string text(reader_message);
  text += " (body: ";
  text += decode_excerpt(body_text);
  text += ')';
  return AppError::decode(std::move(text));
}

}  // namespace hl::api
