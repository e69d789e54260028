// The service client over WinHTTP against the fake service on loopback (host programs started
// beside this test by scripts/with-fake-service): sign-in, authorised requests, failed replies,
// binary bodies, time limits, redirects, certificates, and the requests that must never go out.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <string>

#include "api/client/api_client.h"
#include "api/client/endpoints.h"

namespace hl::api {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The origin of a base URL ("http://127.0.0.1:PORT"), where the service's control endpoints are.
std::string origin_of(const std::string& base_url) {
  return base_url.substr(0, base_url.find('/', base_url.find("://") + 3));
}

// A request to the service's control endpoints (it runs in another process): its reply.
Result<HttpResponse> control(const std::string& base_url, std::string_view method,
                             std::string_view what, std::optional<std::string> json = {}) {
  auto client = HttpClient::build(false, default_http_settings());
  if (!client.ok()) return client.error();
  HttpRequest request;
  request.client = *client;
  request.method = method;
  request.url = origin_of(base_url) + "/_" + std::string(what);
  if (json) request.set_json_body(std::move(*json));
  return send_http(request, 64 * 1024);
}

void set_fault(const std::string& base_url, std::string_view path, std::string_view fault) {
  auto reply = control(base_url, "POST", "fault",
                       R"({"method": "GET", "path": ")" + std::string(path) + R"(", "fault": ")" +
                           std::string(fault) + R"("})");
  ASSERT_TRUE(reply.ok()) << debug_app_error(reply.error());
  ASSERT_EQ(reply->status, 204);
}

void script(const std::string& base_url, const std::string& json) {
  auto reply = control(base_url, "POST", "script", json);
  ASSERT_TRUE(reply.ok()) << debug_app_error(reply.error());
  ASSERT_EQ(reply->status, 204) << reply->body;
}

// A redirect of GET `path` to `location`, `times` times (-1: always).
void script_redirect(const std::string& base_url, std::string_view path, int status,
                     const std::string& location, int times = 1) {
  script(base_url, R"({"method": "GET", "path": ")" + std::string(path) + R"(", "status": )" +
                       std::to_string(status) + R"(, "headers": {"Location": ")" + location +
                       R"("}, "times": )" + std::to_string(times) + "}");
}

// The last request a service took: "<method> <path> <Authorization or (none)>".
std::string last_request(const std::string& base_url) {
  auto reply = control(base_url, "GET", "last");
  if (!reply.ok()) return "control failed: " + debug_app_error(reply.error());
  const auto field = [&](std::string_view key) -> std::string {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const auto at = reply->body.find(quoted);
    if (at == std::string::npos) return "?";
    const auto start = at + quoted.size();
    if (reply->body.compare(start, 4, "null") == 0) return "(none)";
    const auto end = reply->body.find('"', start + 1);
    return reply->body.substr(start + 1, end - start - 1);
  };
  return field("method") + " " + field("path") + " " + field("authorization");
}

class FakeServiceOverWinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("HL_FAKE_SERVICE_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "no fake service (HL_FAKE_SERVICE_URL)";
    base_url_ = url;
    auto client = new_api_client(base_url_);
    ASSERT_TRUE(client.ok()) << debug_app_error(client.error());
    client_ = std::move(client).value();
  }

  Result<LoginOutcome> sign_in(std::string_view password) {
    return login(client_, make_login_request("demo@example.com", password));
  }

  std::string base_url_;
  ApiClient client_;
};

TEST_F(FakeServiceOverWinHttp, SignsInAndMakesAuthorisedRequests) {
  auto outcome = sign_in("demo-password");
  ASSERT_TRUE(outcome.ok()) << debug_app_error(outcome.error());
  ASSERT_TRUE(std::holds_alternative<AuthData>(*outcome));
  ASSERT_TRUE(client_.token.has_value());

  // The bearer token goes with every later request, on the pooled client's kept connection.
  for (int round = 0; round < 2; ++round) {
    auto profile = fetch_profile(client_);
    ASSERT_TRUE(profile.ok()) << debug_app_error(profile.error());
    EXPECT_EQ(profile->email, "demo@example.com");
  }
  auto subscriptions = fetch_subscriptions(client_);
  ASSERT_TRUE(subscriptions.ok()) << debug_app_error(subscriptions.error());
  EXPECT_EQ(subscriptions->size(), 2u);

  // A binary body arrives byte for byte, with its headers.
  auto pdf = download_invoice_pdf(client_, 8001);
  ASSERT_TRUE(pdf.ok()) << debug_app_error(pdf.error());
  EXPECT_TRUE(pdf->bytes.starts_with("%PDF-")) << pdf->bytes.substr(0, 16);
  EXPECT_EQ(pdf->content_disposition, "attachment; filename=\"invoice-ORD-7001.pdf\"");

  // Without the token the service refuses.
  set_api_token(client_, std::nullopt);
  auto refused = fetch_profile(client_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Unauthenticated);
}

TEST_F(FakeServiceOverWinHttp, FailedRepliesAreMappedFromTheirStatus) {
  auto wrong = sign_in("not-the-password");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::InvalidInput);  // the service answers 422

  auto outcome = sign_in("demo-password");
  ASSERT_TRUE(outcome.ok());
  auto missing = fetch_ticket(client_, 999999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Api);
  EXPECT_EQ(missing.error().status(), 404);
}

TEST_F(FakeServiceOverWinHttp, BodiesBeyondTheCapAreRefused) {
  ASSERT_TRUE(sign_in("demo-password").ok());
  HttpRequest request = api_request(client_, "GET", "/servers");
  auto small = send_http(request, 16);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), AppError::network("reply body exceeds 16 bytes"));
  auto whole = send_http(request, kJsonBodyCap);
  ASSERT_TRUE(whole.ok()) << debug_app_error(whole.error());
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->header("content-type").has_value());
}

TEST_F(FakeServiceOverWinHttp, ABodyOfExactlyTheCapArrives) {
  script(base_url_, R"({"method": "GET", "path": "/capped", "status": 200, "body": "0123456789",
                        "times": 2})");
  HttpRequest request = api_request(client_, "GET", "/capped");
  auto whole = send_http(request, 10);
  ASSERT_TRUE(whole.ok()) << debug_app_error(whole.error());
  EXPECT_EQ(whole->body, "0123456789");
  auto over = send_http(request, 9);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), AppError::network("reply body exceeds 9 bytes"));
}

// The request's time limit holds for the whole request: a reply that never comes, and one whose
// body comes a byte a second (each byte well within any one wait's limit), both end at it.
TEST_F(FakeServiceOverWinHttp, TheTimeLimitHoldsForTheWholeRequest) {
  ASSERT_TRUE(sign_in("demo-password").ok());
  HttpSettings quick = default_http_settings();
  quick.request_timeout = std::chrono::seconds(3);
  auto impatient = new_api_client(base_url_, quick);
  ASSERT_TRUE(impatient.ok());
  impatient->token = client_.token;
  struct Row {
    const char* name;
    const char* path;
    const char* fault;
  };
  // The catalogue's body is far longer than the limit's seconds.
  const Row rows[] = {{"a reply that never comes", "/subscriptions", "stall"},
                      {"a body a byte a second", "/servers", "slow"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_fault(base_url_, row.path, row.fault);
    std::stop_source guard;
    HttpRequest request = api_request(*impatient, "GET", row.path);
    request.stop = guard.get_token();
    auto call = std::async(std::launch::async, [&] { return send_http(request, kJsonBodyCap); });
    // Only a hang guard: the limit is 3 s.
    const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the request ran on past its time limit";
    guard.request_stop();
    auto reply = call.get();
    set_fault(base_url_, row.path, "none");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), ErrorKind::Network);
    EXPECT_NE(reply.error().text().find("(error 12002)"), std::string::npos)
        << reply.error().text();
  }
}

TEST_F(FakeServiceOverWinHttp, RedirectsKeepTheTokenToTheirFirstOrigin) {
  const std::string other = environment("HL_OTHER_SERVICE_URL");
  if (other.empty()) GTEST_SKIP() << "no second service (HL_OTHER_SERVICE_URL)";
  ASSERT_TRUE(sign_in("demo-password").ok());
  const std::string bearer = "Bearer " + *client_.token;

  // Same origin: followed with the token.
  script_redirect(base_url_, "/me", 302, base_url_ + "/subscriptions");
  auto same = send_http(api_request(client_, "GET", "/me"), kJsonBodyCap);
  ASSERT_TRUE(same.ok()) << debug_app_error(same.error());
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(last_request(base_url_), "GET /subscriptions " + bearer);

  // Another origin: followed without it.
  script_redirect(base_url_, "/me", 307, other + "/me");
  auto moved = send_http(api_request(client_, "GET", "/me"), kJsonBodyCap);
  ASSERT_TRUE(moved.ok()) << debug_app_error(moved.error());
  EXPECT_EQ(moved->status, 401);
  EXPECT_EQ(last_request(other), "GET /me (none)");

  // A loop ends after ten redirects.
  script_redirect(base_url_, "/loop", 302, base_url_ + "/loop", -1);
  auto loop = send_http(api_request(client_, "GET", "/loop"), kJsonBodyCap);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), AppError::network("too many redirects (more than 10)"));
}

// WinHTTP checks certificates against the system's store, which the test CA is not in, so a
// service with that CA's certificate is refused. Test builds trust the test CA through libcurl
// only: WinHTTP takes no CA file, and making it trust one means adding the CA to the user's root
// store (a lasting change to the machine's trust, which Windows asks the user to approve) or
// turning its check off and checking the chain in the program, a second certificate check to get
// right for the tests' sake alone. So HTTPS is tested here only as far as that refusal goes.
TEST_F(FakeServiceOverWinHttp, ACertificateOfAnUnknownAuthorityIsRefused) {
  const std::string secure = environment("HL_TLS_SERVICE_URL");
  if (secure.empty()) GTEST_SKIP() << "no HTTPS service (HL_TLS_SERVICE_URL)";
  auto client = new_api_client(secure);
  ASSERT_TRUE(client.ok());
  auto profile = fetch_profile(*client);
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().kind(), ErrorKind::Network);
  // Windows says ERROR_WINHTTP_SECURE_FAILURE; Wine, whose check finds the CA unknown (12045 in
  // its log), ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
  const std::string& text = profile.error().text();
  EXPECT_TRUE(text.ends_with("(error 12175)") || text.ends_with("(error 12157)")) << text;
}

TEST_F(FakeServiceOverWinHttp, RequestsThatMustNotGoOutFailBeforeSending) {
  struct Row {
    const char* name;
    std::string url;
    std::pair<std::string, std::string> header;
    std::string error;
  };
  const Row rows[] = {
      {"plain http to another machine",
       "http://192.0.2.1/api/v1/me",
       {"Accept", "x"},
       "plain http is allowed only to this machine"},
      {"a header value with a line break",
       base_url_ + "/me",
       {"X-Note", "a\r\nX-Evil: 1"},
       "builder error: invalid value for the HTTP header X-Note"},
      {"a URL with a control byte",
       base_url_ + "/m\ne",
       {"Accept", "x"},
       "builder error: invalid URL"},
      {"another scheme", "ftp://127.0.0.1/x", {"Accept", "x"}, "builder error: invalid URL"},
  };
  for (const auto& row : rows) {
    HttpRequest request = api_request(client_, "GET", "/me");
    request.url = row.url;
    request.set_header(row.header.first, row.header.second);
    auto reply = send_http(request, kJsonBodyCap);
    ASSERT_FALSE(reply.ok()) << row.name;
    EXPECT_EQ(reply.error(), AppError::network(row.error)) << row.name;
  }
}

TEST_F(FakeServiceOverWinHttp, AServiceThatIsNotThereIsANetworkFailure) {
  // Port 9 on loopback: nothing listens there.
  auto client = new_api_client("http://127.0.0.1:9/api/v1");
  ASSERT_TRUE(client.ok());
  auto profile = fetch_profile(*client);
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().kind(), ErrorKind::Network);
  EXPECT_TRUE(profile.error().text().find("(error 120") != std::string::npos)
      << profile.error().text();
}

}  // namespace
}  // namespace hl::api
