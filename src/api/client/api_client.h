#pragma once
// The one object through which the program talks to the service's REST API: the checked base URL,
// the bearer token and two HTTP clients (pooled for every endpoint, unpooled for the public
// address lookup). It is a small value: callers send on a copy taken under the API-client lock,
// so no lock is held while a request waits on the network, and write back only what a call
// changed (the token after a sign-in).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/client/http_client.h"
#include "core/result.h"

namespace hl::api {

// The platform's display name is fixed in the template (D37).
#ifdef _WIN32
inline constexpr std::string_view kUserAgent = "Harrowlyne-Windows/2.1.0";
#else
inline constexpr std::string_view kUserAgent = "Harrowlyne-Linux/2.1.0";
#endif

// Reply bodies are held whole in memory; these caps keep a broken or hostile service from
// exhausting it (D6).
inline constexpr std::size_t kJsonBodyCap = std::size_t{8} * 1024 * 1024;
inline constexpr std::size_t kPdfBodyCap = std::size_t{64} * 1024 * 1024;

inline constexpr std::string_view kBaseUrlSchemeMessage = "API base URL must start with https://";
inline constexpr std::string_view kBaseUrlPathMessage = "API base URL must point at /api/v1";

struct ApiClient {
  std::string base_url;
  std::optional<std::string> token;
  std::shared_ptr<HttpClient> http;        // pooled; replaced by renew_http_client
  std::shared_ptr<HttpClient> http_fresh;  // keeps no idle connection; for GET /ip
  // Given to every request built on this copy: a stop ends them at once with `cancelled`.
  std::stop_token stop;
};

// 25 s per request, 8 s to connect, the fixed User-Agent.
HttpSettings default_http_settings();

// Trims, drops trailing slashes and checks scheme and path; "http://" only for loopback hosts
// (D4). Fails with `invalid_config` and one of the two messages above.
Result<std::string> normalize_base_url(std::string_view base_url);

// True for "localhost", 127.0.0.0/8 and [::1].
bool is_loopback_host(std::string_view host);

// `settings` is a seam for tests (short time-outs); the program uses the defaults.
Result<ApiClient> new_api_client(std::string_view base_url,
                                 const HttpSettings& settings = default_http_settings());
Result<std::shared_ptr<HttpClient>> build_http_client(
    bool pooled, const HttpSettings& settings = default_http_settings());

// Puts a fresh pooled client in place of `http`; on failure the old one stays, nothing reported.
void renew_http_client(ApiClient& client);
void set_api_token(ApiClient& client, std::optional<std::string> token);

// URL = base_url + path (no separator, nothing escaped); Accept: application/json; the bearer
// token while one is held. Problems with the URL or a header surface when the request is sent.
HttpRequest build_api_request(const ApiClient& client, const std::shared_ptr<HttpClient>& http,
                              std::string_view method, std::string_view path);
HttpRequest api_request(const ApiClient& client, std::string_view method, std::string_view path);

// A reply whose whole body has been read and turned into text (invalid UTF-8 as U+FFFD).
struct ReplyText {
  std::uint16_t status = 0;
  std::string text;
};

// Sends and reads the whole body; transport and read failures are `network`.
Result<ReplyText> send_and_read_text(const HttpRequest& request,
                                     std::size_t body_cap = kJsonBodyCap);

// The error of a reply whose status is outside 200..299, from its status and error body.
AppError api_error_from_response(std::uint16_t status, std::string_view body);

// Sends; any 2xx succeeds whatever the body; any other status goes through the mapping above.
Status send_request_expect_success(const HttpRequest& request);

// The first 160 characters of the body, with the values of secret keys replaced by "***" (D7).
std::string decode_excerpt(std::string_view body_text);
// `decode`: the reader's message, " (body: ", the excerpt and ")".
AppError decode_error_with_excerpt(std::string_view reader_message, std::string_view body_text);

}  // namespace hl::api
