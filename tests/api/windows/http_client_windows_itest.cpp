// The service client over WinHTTP against the fake service on loopback (a host program started
// beside this test by scripts/with-fake-service): sign-in, authorised requests, failed replies,
// binary bodies, and the requests that must never go out.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/client/api_client.h"
#include "api/client/endpoints.h"

namespace hl::api {
namespace {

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
