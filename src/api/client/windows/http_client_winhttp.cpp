#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "api/client/api_client.h"
#include "api/client/http_client.h"
#include "core/text.h"
#include "core/windows/win32.h"

namespace hl::api {

// An internet handle of WinHTTP, closed when its owner goes away. Outside the anonymous namespace,
// since HttpClient::Share holds one.
class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  ~Internet() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  Internet(Internet&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

// A request handle that a stop may close from another thread: closing it is WinHTTP's way to end
// a call that waits on it. Closed exactly once, by the stop or by its owner.
class StoppableRequest {
 public:
  StoppableRequest(HINTERNET handle, const std::stop_token& stop)
      : handle_(handle), on_stop_(stop, [this] { close(); }) {}
  ~StoppableRequest() { close(); }
  StoppableRequest(const StoppableRequest&) = delete;
  StoppableRequest& operator=(const StoppableRequest&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void close() {
    std::lock_guard hold(mutex_);
    if (handle_ != nullptr && !closed_) ::WinHttpCloseHandle(handle_);
    closed_ = true;
  }

  std::mutex mutex_;
  HINTERNET handle_ = nullptr;
  bool closed_ = false;
  // Last, so that it goes first: a close under way is waited for, none comes after.
  std::stop_callback<std::function<void()>> on_stop_;
};

// WinHTTP's own text for its error codes lives in its library, not in the system's table.
std::string winhttp_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? win32::utf8(std::wstring_view(text, n)) : "";
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "HTTP request failed";
  return message + " (error " + std::to_string(code) + ")";
}

AppError failure(DWORD code) {
  return app_error_from_http_error(winhttp_error(code));
}

struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

std::optional<Target> crack(const std::string& url) {
  const std::wstring wide = win32::wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

// Scheme, host and port: a redirect to another origin loses the Authorization header.
std::wstring origin_of(const Target& target) {
  return (target.https ? L"https://" : L"http://") + target.host + L":" +
         std::to_wstring(target.port);
}

// Resolves a Location header against the URL it answered.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (location.starts_with("//")) return base.substr(0, scheme_end + 1) + location;
  if (location.starts_with("/")) return origin + location;
  std::string directory = path_start == std::string::npos ? "/" : base.substr(path_start);
  directory = directory.substr(0, directory.find('?'));
  directory = directory.substr(0, directory.rfind('/') + 1);
  return origin + directory + location;
}

std::wstring query_header_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return L"";
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return L"";
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The final response's headers, in the order received (the status line skipped).
Headers parse_headers(std::wstring_view raw) {
  Headers out;
  bool first = true;
  const std::string text = win32::utf8(raw);
  for (std::string_view line : split_lines(text)) {
    if (first) {
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

DWORD milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 1 : static_cast<DWORD>(left.count());
}

// WinHTTP's time-outs bound each wait on its own, so a reply that trickles in a byte at a time
// would never meet them: every wait of the request gets only the time left until its deadline
// (the wait for the reply's headers included, which has a limit of its own), and the deadline is
// checked between waits. False once it has passed. (Closing the handle at the deadline would not
// do: Wine's WinHTTP finishes a blocking call on a handle closed under it.)
bool limit_next_wait(HINTERNET request, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return false;
  DWORD left = milliseconds_left(deadline);
  for (const DWORD option : {WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT}) {
    ::WinHttpSetOption(request, option, &left, sizeof left);
  }
  return true;
}

// WinHTTP's own words for a request that ran out of time.
AppError timed_out() {
  return failure(ERROR_WINHTTP_TIMEOUT);
}

}  // namespace

// The session every request of one client is made in. WinHTTP keeps idle connections per session;
// an unpooled client turns keep-alive off on each request instead.
struct HttpClient::Share {
  Internet session;
};

HttpClient::HttpClient(bool pooled, HttpSettings settings)
    : pooled_(pooled), settings_(std::move(settings)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::build(bool pooled, HttpSettings settings) {
  std::shared_ptr<HttpClient> client(new HttpClient(pooled, std::move(settings)));
  auto share = std::make_unique<Share>();
  const std::wstring agent = win32::wide(client->settings_.user_agent);
  // The system's proxy settings, as every Windows program takes them.
  share->session = Internet(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!share->session) {
    share->session = Internet(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!share->session) return failure(::GetLastError());
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(share->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
    // Systems before TLS 1.3 refuse the flag; 1.2 is the floor either way.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(share->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
  }
  client->share_ = std::move(share);
  return client;
}

Result<HttpResponse> send_http(const HttpRequest& request, std::size_t body_cap,
                               HttpFailure* failure_out) {
  if (!request.client) return app_error_from_http_error("request has no HTTP client");
  HL_TRY_VOID(check_sendable(request));
  const HttpClient& client = *request.client;
  const HttpSettings& settings = client.settings();
  const auto deadline = Clock::now() + settings.request_timeout;
  // A call that failed because the stop closed its handle was cancelled, and one that failed at
  // the deadline timed out, whatever WinHTTP says.
  auto fail = [&request, deadline](DWORD code) -> AppError {
    if (request.stop.stop_requested()) return AppError::cancelled();
    if (Clock::now() >= deadline) return timed_out();
    return failure(code);
  };
  if (request.stop.stop_requested()) return AppError::cancelled();
  const auto connect_ms = static_cast<int>(settings.connect_timeout.count());
  const auto request_ms = static_cast<int>(settings.request_timeout.count());
  ::WinHttpSetTimeouts(client.share_->session.get(), connect_ms, connect_ms, request_ms,
                       request_ms);

  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  bool keep_authorization = true;
  std::optional<std::wstring> first_origin;

  // Redirects are followed here, not by WinHTTP, so that their rules are ours (D8): at most ten,
  // never from https to http, and the Authorization header only to the first origin.
  for (long redirects = 0;; ++redirects) {
    const auto target = crack(url);
    if (!target) return app_error_from_http_error("builder error: invalid URL");
    if (!target->https && !is_loopback_host(win32::utf8(target->host))) {
      return app_error_from_http_error("plain http is allowed only to this machine");
    }
    if (!first_origin) first_origin = origin_of(*target);
    if (origin_of(*target) != *first_origin) keep_authorization = false;

    const Internet connection(
        ::WinHttpConnect(client.share_->session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return failure(::GetLastError());
    const std::wstring verb = win32::wide(method);
    const StoppableRequest handle(
        ::WinHttpOpenRequest(connection.get(), verb.c_str(), target->path.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             target->https ? WINHTTP_FLAG_SECURE : 0),
        request.stop);
    if (!handle) return fail(::GetLastError());
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (!client.pooled()) {
      DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
      ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive,
                         sizeof no_keep_alive);
    }

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      if (!keep_authorization && equals_ignoring_ascii_case(name, "Authorization")) continue;
      if (!body && equals_ignoring_ascii_case(name, "Content-Type")) continue;
      headers += win32::wide(name) + L": " + win32::wide(value) + L"\r\n";
    }
    const DWORD body_size = body ? static_cast<DWORD>(body->size()) : 0;
    LPVOID body_data = body && !body->empty() ? body->data() : WINHTTP_NO_REQUEST_DATA;
    // A later hop of a redirect gets no more than the time left to connect either.
    const int left = static_cast<int>(milliseconds_left(deadline));
    ::WinHttpSetTimeouts(handle.get(), std::min(connect_ms, left), std::min(connect_ms, left), left,
                         left);
    if (!limit_next_wait(handle.get(), deadline)) return timed_out();
    if (!::WinHttpSendRequest(
            handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L), body_data, body_size, body_size, 0) ||
        !::WinHttpReceiveResponse(handle.get(), nullptr)) {
      return fail(::GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return fail(::GetLastError());
    }
    if (failure_out) failure_out->status = static_cast<long>(status);

    HttpResponse response;
    response.status = static_cast<long>(status);
    response.headers =
        parse_headers(query_header_text(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF));

    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (const auto location = response.header("Location")) {
        if (redirects >= kMaxRedirects) {
          return app_error_from_http_error("too many redirects (more than " +
                                           std::to_string(kMaxRedirects) + ")");
        }
        auto next = resolve_location(url, std::string(*location));
        if (!next) return app_error_from_http_error("builder error: invalid redirect");
        if (target->https && !next->starts_with("https://")) {
          return app_error_from_http_error("redirect from https to http refused");
        }
        // As browsers and libcurl do: 303, and 301 or 302 after a POST, continue as a GET.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body.reset();
        }
        url = std::move(*next);
        continue;
      }
    }

    for (;;) {
      DWORD available = 0;
      if (!limit_next_wait(handle.get(), deadline)) return timed_out();
      if (!::WinHttpQueryDataAvailable(handle.get(), &available)) {
        return fail(::GetLastError());
      }
      if (available == 0) break;
      if (response.body.size() + available > body_cap) {
        return app_error_from_http_error("reply body exceeds " + std::to_string(body_cap) +
                                         " bytes");
      }
      const std::size_t start = response.body.size();
      response.body.resize(start + available);
      DWORD got = 0;
      if (!::WinHttpReadData(handle.get(), response.body.data() + start, available, &got)) {
        return fail(::GetLastError());
      }
      response.body.resize(start + got);
    }
    return response;
  }
}

}  // namespace hl::api
