#pragma once
// The HTTP client the service client sends through: libcurl (linux/) or WinHTTP (windows/) with the
// few settings the service needs. One `HttpClient` is a shared handle; a pooled one keeps idle
// connections for every request made on it, an unpooled one opens a new connection per request.
// Any number of threads may send on one client at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace hl::api {

struct HttpSettings {
  std::chrono::milliseconds request_timeout{25'000};
  std::chrono::milliseconds connect_timeout{8'000};
  std::string user_agent;
};

// Redirects followed at most (D8).
inline constexpr long kMaxRedirects = 10;

struct HttpRequest;
struct HttpResponse;
struct HttpFailure;

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails with `network` when libcurl cannot set up the client.
  static Result<std::shared_ptr<HttpClient>> build(bool pooled, HttpSettings settings);

  bool pooled() const { return pooled_; }
  const HttpSettings& settings() const { return settings_; }

  // A pooled client's shared names, TLS sessions and idle handles (see http_client.cpp).
  struct Share;

 private:
  friend Result<HttpResponse> send_http(const HttpRequest& request, std::size_t body_cap,
                                        HttpFailure* failure);
  HttpClient(bool pooled, HttpSettings settings);

  bool pooled_;
  HttpSettings settings_;
  std::unique_ptr<Share> share_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request prepared on one client. It holds its own reference to the client, so replacing the
// client elsewhere never disturbs a request under way.
struct HttpRequest {
  std::shared_ptr<HttpClient> client;
  std::string method;  // "GET", "POST", "PATCH"
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent as given; the caller adds its content type
  // A stop requested here ends the transfer at once, wherever it waits (connect, TLS, reply).
  std::stop_token stop;

  // Adds a header, replacing one of the same name (compared without regard to ASCII case).
  void set_header(std::string_view name, std::string_view value);
  // Attaches a JSON body with the content type "application/json".
  void set_json_body(std::string json);
};

struct HttpResponse {
  long status = 0;
  Headers headers;   // of the final response, in the order received
  std::string body;  // raw bytes

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

// What is known of a failed send: the status of the reply whose body was being read when it
// failed; 0 when it failed before (connect, TLS, time-out, redirects).
struct HttpFailure {
  long status = 0;
};

// Sends the request and reads the whole body, at most `body_cap` bytes (D6). Every failure
// (connect, TLS, time-out, redirect, a cut body, a header value with control bytes) is `network`
// with a description of what went wrong; a transfer ended by its stop token is `cancelled`.
Result<HttpResponse> send_http(const HttpRequest& request, std::size_t body_cap,
                               HttpFailure* failure = nullptr);

// Fails with `network` when a header name or value, the user agent or the URL cannot be sent as
// they are: the HTTP libraries send them without checking (D5).
Status check_sendable(const HttpRequest& request);

// True when the value may stand in a header: no control bytes other than tab, no DEL (D5).
bool is_valid_header_value(std::string_view value);

}  // namespace hl::api
