#include "api/client/http_client.h"

#include "core/text.h"

namespace hl::api {

namespace {

// No byte at or below the space except the space itself may stand in a URL: a control byte would
// end up in the request line.
bool is_valid_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return !url.empty();
}

}  // namespace

void HttpRequest::set_header(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (equals_ignoring_ascii_case(n, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

void HttpRequest::set_json_body(std::string json) {
  body = std::move(json);
  set_header("Content-Type", "application/json");
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_ascii_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

Status check_sendable(const HttpRequest& request) {
  const HttpSettings& settings = request.client->settings();
  // The system libraries send header values as given, line breaks included (D5).
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !is_valid_header_value(name) || name.find(':') != std::string::npos ||
        name.find(' ') != std::string::npos) {
      return app_error_from_http_error("builder error: invalid HTTP header name");
    }
    if (!is_valid_header_value(value)) {
      return app_error_from_http_error("builder error: invalid value for the HTTP header " + name);
    }
  }
  if (!is_valid_header_value(settings.user_agent)) {
    return app_error_from_http_error("builder error: invalid value for the HTTP header User-Agent");
  }
  if (!is_valid_url(request.url)) {
    return app_error_from_http_error("builder error: invalid URL");
  }
  return {};
}

}  // namespace hl::api
