// The client against the fake service on loopback: URLs, headers, connection reuse, failed
// replies, decode errors, transport failures, redirects and TLS.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/client/api_client.h"
#include "api/client/endpoints.h"
#include "support/fake_service.h"

namespace hl::api {
namespace {

using test::FakeService;
using test::FakeServiceOptions;
using test::Script;

// Loopback traffic must not wander off to a proxy from the environment.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test because the environment is registered globally below; both
  // spellings of each variable are cleared, since either may be set in the caller's environment.
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }
};
// Keeping the result in a namespace-scope constant makes the registration happen during static
// initialisation, before the tests run; gtest owns the environment from then on.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

using test::demo_options;

// ASSERT cannot be used in a function that returns a value, so a failed build records a non-fatal
// failure with the error's text and hands back a default ApiClient; the test then fails at its own
// checks instead.
ApiClient client_for(const std::string& base_url,
                     const HttpSettings& settings = default_http_settings()) {
  auto client = new_api_client(base_url, settings);
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : display_app_error(client.error()));
  return client.ok() ? std::move(client).value() : ApiClient{};
}

// fake is declared before client, so it is constructed first and its base_url is ready when client
// is initialised; each test gets a fresh service and an unsigned client.
class ApiClientTest : public ::testing::Test {
 protected:
  FakeService fake{demo_options()};
  ApiClient client = client_for(fake.base_url());

  // Has the fake mint a token for the demo account directly, so tests that need a signed-in client
  // skip the login endpoint.
  void sign_in() { client.token = fake.issue_token("demo@example.com"); }
};

TEST_F(ApiClientTest, RequestUrlsFollowTheNormalisedBase) {
  ASSERT_TRUE(fake.running());
  // Leading spaces, three trailing slashes and a newline are all stripped, leaving exactly the
  // fake's own base URL.
  ApiClient padded = client_for("  " + fake.base_url() + "///\n");
  EXPECT_EQ(padded.base_url, fake.base_url());
  // No token is set, so the call fails as unauthenticated; what matters is the target the fake
  // recorded.
  ASSERT_TRUE(fetch_server_locations(padded).error().kind() == ErrorKind::Unauthenticated);
  EXPECT_EQ(fake.last_request()->target, "/api/v1/servers");

  // Extra path in the base sits between /api/v1 and the endpoint's path, and its trailing slash
  // does not double up.
  ApiClient longer = client_for(fake.base_url() + "/extra/");
  (void)fetch_server_locations(longer);
  EXPECT_EQ(fake.last_request()->target, "/api/v1/extra/servers");
}

TEST_F(ApiClientTest, HeadersWithAndWithoutToken) {
  (void)fetch_profile(client);
  // Copied so the checks below look at this request even after later ones are sent.
  auto anonymous = *fake.last_request();
  EXPECT_EQ(anonymous.header("Accept"), "application/json");
  EXPECT_EQ(anonymous.header_count("Accept"), 1u);
  EXPECT_EQ(anonymous.header("User-Agent"), "Harrowlyne-Linux/2.1.0");
  EXPECT_EQ(anonymous.header_count("Authorization"), 0u);

  // lookup_public_ip goes out on a fresh connection, which asks the server to close it afterwards;
  // the Accept header is sent there too.
  set_api_token(client, std::string("tok-123"));
  ASSERT_TRUE(lookup_public_ip(client).ok());
  auto fresh = *fake.last_request();
  EXPECT_EQ(fresh.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(fresh.header("Connection"), "close");
  EXPECT_EQ(fresh.header("Accept"), "application/json");
  (void)logout(client);
  // logout goes through the pooled connection and still carries the token set above.
  auto pooled = *fake.last_request();
  EXPECT_EQ(pooled.header("Authorization"), "Bearer tok-123");
  // A POST without a body carries no content type of libcurl's choosing.
  EXPECT_EQ(pooled.header_count("Content-Type"), 0u);
  // No Expect header either, so the server is never asked for 100 Continue before the request
  // completes.
  EXPECT_EQ(pooled.header_count("Expect"), 0u);

  (void)forgot_password(client, "a@b.c");
  // With a JSON body, as forgot_password sends, the content type is set explicitly.
  EXPECT_EQ(fake.last_request()->header("Content-Type"), "application/json");

  // Clearing the token removes the Authorization header from later requests.
  set_api_token(client, std::nullopt);
  (void)fetch_profile(client);
  EXPECT_EQ(fake.last_request()->header_count("Authorization"), 0u);
}

TEST_F(ApiClientTest, PooledRequestsReuseOneConnectionFreshOnesNever) {
  sign_in();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(fetch_profile(client).ok());
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(lookup_public_ip(client).ok());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 8u);
  std::set<int> pooled_ports, fresh_ports;
  // The first four requests are the pooled profile fetches, so one port means one reused
  // connection, while the four address lookups each open their own.
  for (int i = 0; i < 4; ++i)
    pooled_ports.insert(requests[i].remote_port);
  for (int i = 4; i < 8; ++i)
    fresh_ports.insert(requests[i].remote_port);
  EXPECT_EQ(pooled_ports.size(), 1u);
  EXPECT_EQ(fresh_ports.size(), 4u);
  // A fresh connection never lands on the pooled connection's port.
  EXPECT_FALSE(fresh_ports.contains(*pooled_ports.begin()));

  // A renewed pooled client starts over on a new connection and keeps that one.
  renew_http_client(client);
  ASSERT_TRUE(fetch_profile(client).ok());
  ASSERT_TRUE(fetch_profile(client).ok());
  requests = fake.requests();
  // Index 8 is the first request after the renewal; it and the next share one port that differs
  // from the old pooled one.
  EXPECT_NE(requests[8].remote_port, *pooled_ports.begin());
  EXPECT_EQ(requests[8].remote_port, requests[9].remote_port);
}

TEST_F(ApiClientTest, FailedRepliesMapByStatus) {
  sign_in();
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string message;
  };
  // Each row pairs a status and body with the expected kind and text. For 422 the field messages
  // follow the message in key order, so a then b gives "Bad. 1 2". A 500 with HTML falls back to
  // the generic status text, while a 404 with a message shows that message.
  const std::vector<Case> cases = {
      {401, "{}", ErrorKind::Unauthenticated, "Your session has expired. Please sign in again."},
      {403, "{}", ErrorKind::Forbidden, "This account is not allowed to do that."},
      {422, R"({"message":"Bad.","errors":{"b":["2"],"a":["1"]}})", ErrorKind::InvalidInput,
       "Bad. 1 2"},
      {429, "", ErrorKind::RateLimited, "Too many requests. Please wait a moment and try again."},
      {503, "", ErrorKind::UpstreamUnavailable,
       "The VPN provider is temporarily unavailable. Please try again shortly."},
      {500, "<h1>oops</h1>", ErrorKind::Api, "request failed with status 500"},
      {404, R"({"message":"Gone."})", ErrorKind::Api, "Gone."},
  };
  for (const auto& c : cases) {
    fake.script(Script{.method = "GET", .path = "/me", .status = c.status, .body = c.body});
    auto result = fetch_profile(client);
    ASSERT_FALSE(result.ok()) << c.status;
    EXPECT_EQ(result.error().kind(), c.kind) << c.status;
    EXPECT_EQ(display_app_error(result.error()), c.message) << c.status;
  }
}

TEST_F(ApiClientTest, DecodeErrorsQuoteTheBody) {
  sign_in();
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // The prefix {"data": [ is 10 bytes, so after 300 spaces the closing brace sits at column 311,
  // where the parser fails; the excerpt keeps only the first 160 characters.
  const std::string long_body = R"({"data": [)" + std::string(300, ' ') + "}";
  // The 0xFF byte is replaced with U+FFFD before parsing, in both the message and the excerpt: 10
  // bytes of prefix plus its 3 bytes put the closing quote at column 14.
  const std::vector<Case> cases = {
      {"{}", 200, "missing field `data` at line 1 column 2 (body: {})"},
      {"", 204, "EOF while parsing a value at line 1 column 0 (body: )"},
      {long_body, 200,
       "expected value at line 1 column 311 (body: " + long_body.substr(0, 160) + ")"},
      {"{\"data\": \"\xFF\"}", 200,
       "invalid type: string \"\xEF\xBF\xBD\", expected a sequence at line 1 column 14 "
       "(body: {\"data\": \"\xEF\xBF\xBD\"})"},
  };
  // Each row rescripts /servers before the fetch, and every failure must be of kind Decode with
  // exactly the expected text.
  for (const auto& c : cases) {
    fake.script(Script{.method = "GET", .path = "/servers", .status = c.status, .body = c.body});
    auto result = fetch_server_locations(client);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::Decode);
    EXPECT_EQ(result.error().text(), c.text);
  }
}

TEST_F(ApiClientTest, SecretsNeverReachTheExcerpt) {
  // A two-factor reply that carries a token but misses its customer (D7).
  fake.script(Script{.method = "POST",
                     .path = "/auth/two-factor",
                     .status = 200,
                     .body = R"({"data":{"token":{"access_token":"S3CRET","token_type":"B"}}})"});
  // The reply decodes up to the missing customer, so the call fails as Decode and the excerpt
  // shows the access token's value as ***.
  auto result = verify_two_factor(client, make_two_factor_request("chl", "1"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "missing field `customer` at line 1 column 60 "
            R"((body: {"data":{"token":{"access_token":"***","token_type":"B"}}}))");
  // A failed decode leaves the client unsigned even though the body held a token.
  EXPECT_FALSE(client.token.has_value());
}

TEST_F(ApiClientTest, HeaderValuesWithControlBytesFailBeforeSending) {
  // Each value holds a byte a header must not carry: CR and LF, a NUL, or a DEL after a tab.
  for (const std::string& token :
       std::vector<std::string>{"abc\r\nX-Evil: 1", std::string("abc\0", 4), "abc\tdel\x7f"}) {
    // Cleared each round so the emptiness check below covers only this token's attempt.
    fake.clear_requests();
    client.token = token;
    auto result = fetch_profile(client);
    ASSERT_FALSE(result.ok());
    // Rejected as Network before any request leaves, and the error text does not quote the token.
    EXPECT_EQ(result.error().kind(), ErrorKind::Network);
    EXPECT_EQ(result.error().text().find("abc"), std::string::npos) << "the token is not shown";
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST_F(ApiClientTest, TransportFailuresAreNetwork) {
  sign_in();
  // A body cut short after its headers announced more.
  fake.script(Script{.method = "GET", .path = "/servers", .cut_after = 10});
  auto cut = fetch_server_locations(client);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Network);

  // Too large a body (D6).
  fake.script(Script{.method = "GET",
                     .path = "/servers",
                     .status = 200,
                     .body = std::string(kJsonBodyCap + 1, ' ')});
  // One byte over kJsonBodyCap fails as Network, and the message names the cap in bytes.
  auto large = fetch_server_locations(client);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(display_app_error(large.error()),
            "Network request failed: reply body exceeds 8388608 bytes");

  // A refused connection: a port that was just free.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // A zeroed address asks for port 0, so bind picks a free loopback port and getsockname reads it
  // back; closing the socket leaves nothing listening there, so the connection is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(s);
  ApiClient nowhere =
      client_for("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/v1");
  auto refused = fetch_profile(nowhere);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
}

TEST_F(ApiClientTest, SlowReplyHitsTheRequestTimeOut) {
  HttpSettings quick = default_http_settings();
  // 300 ms against a 3000 ms delay in the fake's reply: the timeout ends the request long before
  // the answer comes.
  quick.request_timeout = std::chrono::milliseconds(300);
  ApiClient impatient = client_for(fake.base_url(), quick);
  impatient.token = fake.issue_token("demo@example.com");
  fake.script(Script{.method = "GET", .path = "/me", .delay = std::chrono::milliseconds(3000)});
  auto result = fetch_profile(impatient);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
}

TEST_F(ApiClientTest, RedirectsKeepTheTokenToItsOrigin) {
  FakeService other(demo_options());
  std::string token = fake.issue_token("demo@example.com");
  client.token = token;

  // Same origin: followed with the token.
  fake.script(Script{.method = "GET",
                     .path = "/me",
                     .status = 302,
                     .headers = {{"Location", fake.base_url() + "/servers"}}});
  // The redirect is followed to /servers, whose reply is not a profile, so the fetch fails; only
  // the request the fake saw matters here.
  ASSERT_TRUE(fetch_profile(client).ok() == false);  // /servers is no profile
  auto followed = *fake.last_request();
  EXPECT_EQ(followed.path, "/servers");
  EXPECT_EQ(followed.header("Authorization"), "Bearer " + token);

  // Another origin (another port): followed without it (D8).
  fake.script(Script{.method = "GET",
                     .path = "/me",
                     .status = 307,
                     .headers = {{"Location", other.base_url() + "/me"}}});
  // other differs only by port, so the 307 counts as another origin: it gets the request without
  // the Authorization header and answers unauthenticated.
  auto moved = fetch_profile(client);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind(), ErrorKind::Unauthenticated);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header_count("Authorization"), 0u);

  // A loop ends after ten redirects.
  fake.script(Script{.method = "GET",
                     .path = "/me",
                     .status = 302,
                     .headers = {{"Location", fake.base_url() + "/me"}},
                     .times = -1});
  // times = -1 keeps the redirect answering every request; clearing first makes the count below
  // cover this fetch alone.
  fake.clear_requests();
  auto loop = fetch_profile(client);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().kind(), ErrorKind::Network);
  // Eleven requests: the first plus ten followed redirects, after which the client gives up with a
  // Network error.
  EXPECT_EQ(fake.requests().size(), 11u);
  renew_http_client(client);  // drops the idle connection to `other` before it shuts down
}

class TlsTest : public ::testing::Test {
 protected:
  // Clears the CA variable even when a test fails, so the test CA does not stay trusted for later
  // tests.
  void TearDown() override { unsetenv("HARROWLYNE_TEST_CA_FILE"); }
};

TEST_F(TlsTest, TrustsTheTestCaOnlyWhenTold) {
  test::FakeTls tls;
  ASSERT_TRUE(tls.ok()) << "openssl could not make the test certificates";
  FakeServiceOptions options = demo_options();
  options.cert_file = tls.cert_file();
  options.key_file = tls.key_file();
  FakeService secure(options);
  ASSERT_TRUE(secure.running());
  ASSERT_EQ(secure.base_url().substr(0, 8), "https://");

  ApiClient client = client_for(secure.base_url());
  client.token = secure.issue_token("demo@example.com");
  // The handshake fails against the untrusted certificate, so no request reaches the service.
  auto untrusted = fetch_profile(client);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind(), ErrorKind::Network);
  EXPECT_TRUE(secure.requests().empty());

  // The same client succeeds once the variable is set, so the CA file is looked up when a request
  // is made, not when the client is built.
  setenv("HARROWLYNE_TEST_CA_FILE", tls.ca_file().c_str(), 1);
  auto trusted = fetch_profile(client);
  ASSERT_TRUE(trusted.ok()) << display_app_error(trusted.error());
  EXPECT_EQ(trusted->email, "demo@example.com");

  // Never from https down to plain http (D8).
  FakeService plain(demo_options());
  // A redirect from https to plain http fails as Network, and plain never sees a request.
  secure.script(Script{.method = "GET",
                       .path = "/me",
                       .status = 302,
                       .headers = {{"Location", plain.base_url() + "/me"}}});
  auto downgraded = fetch_profile(client);
  ASSERT_FALSE(downgraded.ok());
  EXPECT_EQ(downgraded.error().kind(), ErrorKind::Network);
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace hl::api

namespace hl::api {
namespace {

TEST(ApiClientThreads, PooledClientServesManyThreadsAndSurvivesRenewal) {
  test::FakeService fake(demo_options());
  ApiClient client = client_for(fake.base_url());
  client.token = fake.issue_token("demo@example.com");

  // The HTTP clients may be used from any task at once; the shared pool must hold up.
  std::vector<std::thread> threads;
  // Atomic because all four threads count into it at once.
  std::atomic<int> failures{0};
  // Four threads, each making ten profile fetches and ten address lookups: 40 requests of each
  // kind.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!fetch_profile(client).ok()) ++failures;
        if (!lookup_public_ip(client).ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The pooled client's connections are still reused across threads: its 40 requests ride on a
  // handful of them, not one each (the address lookup goes out on fresh connections by design).
  std::set<int> ports;
  for (const auto& request : fake.requests()) {
    if (request.path == "/me") ports.insert(request.remote_port);
  }
  EXPECT_LE(ports.size(), 8u);

  // A request under way keeps the client it was prepared on when the pooled one is replaced.
  fake.script(Script{.method = "GET", .path = "/me", .delay = std::chrono::milliseconds(300)});
  // api_request prepares the request on the current pooled client, before the renewal below
  // replaces it.
  HttpRequest slow = api_request(client, "GET", "/me");
  std::thread sender([&] { EXPECT_TRUE(send_json_request<Profile>(slow).ok()); });
  // The sleep lets the send start and wait on the fake's 300 ms delay before the client is renewed
  // under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  renew_http_client(client);
  sender.join();
  // The renewed client serves the next request normally.
  EXPECT_TRUE(fetch_profile(client).ok());
}

}  // namespace
}  // namespace hl::api

namespace hl::api {
namespace {

// An IPv4 address of this machine that is not loopback, if it has one.
std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  // Stops at the first non-loopback IPv4 address found.
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // Entries may have no address, and only IPv4 ones are considered.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    // Any address whose text does not begin with 127. counts as non-loopback.
    if (std::string_view(text).rfind("127.", 0) != 0) found = text;
  }
  // The list from getifaddrs is freed on every path once the call succeeded.
  freeifaddrs(list);
  return found;
}

TEST(PlainHttp, RedirectsNeverLeaveThisMachine) {
  auto address = non_loopback_address();
  // Without such an address there is nothing off loopback to redirect to.
  if (!address) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
  test::FakeServiceOptions outside_options = demo_options();
  // The outside service listens on this machine's own non-loopback address, reachable without
  // leaving the host.
  outside_options.host = *address;
  test::FakeService outside(outside_options);
  ASSERT_TRUE(outside.running());
  test::FakeService fake(demo_options());
  ApiClient client = client_for(fake.base_url());
  client.token = fake.issue_token("demo@example.com");

  fake.script(Script{.method = "GET",
                     .path = "/me",
                     .status = 302,
                     .headers = {{"Location", outside.base_url() + "/me"}}});
  // The client refuses to follow plain http to a non-loopback address, and outside records
  // nothing.
  auto result = fetch_profile(client);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display_app_error(result.error()),
            "Network request failed: plain http is allowed only to this machine");
  EXPECT_TRUE(outside.requests().empty());
}

// A stop ends a transfer at once, whether it waits for the answer or for the rest of a slow body.
TEST_F(ApiClientTest, AStopEndsATransferWhereverItWaits) {
  sign_in();
  // Stall never answers; Slow sends the body a byte a second.
  const test::Fault faults[] = {test::Fault::Stall, test::Fault::Slow};
  for (const test::Fault fault : faults) {
    SCOPED_TRACE(fault == test::Fault::Stall ? "no answer" : "a byte a second");
    fake.set_fault("GET", "/subscriptions", fault);
    std::stop_source stop;
    // A copy of the client with its own stop token, so stopping it leaves the fixture's client
    // untouched.
    ApiClient stoppable = client;
    stoppable.stop = stop.get_token();
    auto call = std::async(std::launch::async, [&] { return fetch_subscriptions(stoppable); });
    if (fault == test::Fault::Stall) {
      // Stops only once the fake holds the stalled request, so the stop hits a transfer waiting
      // for an answer.
      ASSERT_TRUE(fake.wait_for_stalled(1));
    } else {
      // For Slow, polls for up to about ten seconds until the fake has recorded the request, so
      // the stop hits a body still arriving.
      for (int i = 0; i < 10'000 && fake.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.request_stop();
    // Ten seconds bounds the wait; a transfer that heeds the stop ends well before that.
    const bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the transfer went on after the stop";
    // Clearing the faults before get lets a transfer that went on finish, so get returns either
    // way.
    fake.clear_faults();
    auto result = call.get();
    ASSERT_FALSE(result.ok());
    // The result is the cancelled error, not a Network one.
    EXPECT_EQ(result.error(), AppError::cancelled());
    // Cleared so the next fault's poll waits for its own request.
    fake.clear_requests();
  }
  // A stop asked for before the request sends nothing.
  std::stop_source stopped;
  stopped.request_stop();
  ApiClient stoppable = client;
  stoppable.stop = stopped.get_token();
  // A token stopped beforehand fails at once with cancelled and sends nothing.
  EXPECT_EQ(fetch_subscriptions(stoppable).error(), AppError::cancelled());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ApiClientTest, ASlowAnswerArrivesWholeAndADroppedConnectionFails) {
  fake.script(Script{.method = "GET", .path = "/slow", .status = 200, .body = "abc"});
  fake.set_fault("GET", "/slow", test::Fault::Slow);
  // Slow delivers the body a byte at a time, yet the text arrives whole with its status.
  auto slow = send_and_read_text(api_request(client, "GET", "/slow"));
  ASSERT_TRUE(slow.ok()) << display_app_error(slow.error());
  EXPECT_EQ(slow.value().status, 200);
  EXPECT_EQ(slow.value().text, "abc");

  // An empty method and a * path apply the fault to every request.
  fake.set_fault("", "*", test::Fault::Drop);
  auto dropped = fetch_server_locations(client);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().kind(), ErrorKind::Network);
  fake.set_fault("", "*", test::Fault::None);
  // Once the fault is off, the unsigned client reaches the service again and gets unauthenticated.
  EXPECT_EQ(fetch_server_locations(client).error().kind(), ErrorKind::Unauthenticated);
}

}  // namespace
}  // namespace hl::api
