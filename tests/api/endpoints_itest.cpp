// Every endpoint against the fake service: the exact request each one sends, and what the
// client makes of the replies (sign-in statuses, files, the public address).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/client/conversions.h"
#include "api/client/endpoints.h"
#include "support/fake_service.h"

namespace hl::api {
namespace {

using test::FakeService;
using test::Script;

using test::demo_options;

class EndpointsTest : public ::testing::Test {
 protected:
  // ASSERT is allowed here since SetUp returns void; a failed build stops the test before its body
  // runs.
  void SetUp() override {
    auto built = new_api_client(fake.base_url());
    ASSERT_TRUE(built.ok());
    client = std::move(built).value();
  }
  // Mints a fresh token straight from the fake, replacing any earlier one.
  void sign_in() { client.token = fake.issue_token("demo@example.com"); }

  FakeService fake{demo_options()};
  // Default-constructed first and replaced in SetUp once fake, declared above it, is running.
  ApiClient client;
};

TEST_F(EndpointsTest, EveryRowSendsItsExactRequest) {
  struct Row {
    const char* name;
    std::function<bool(ApiClient&)> call;  // true when the call succeeded
    std::string method;
    std::string path;
    std::string body;
  };
  // Generic so one lambda serves every endpoint's result type.
  auto ok = [](const auto& result) { return result.ok(); };
  // The rows show the trimming rules: e-mail addresses, codes, ticket text and replies lose
  // surrounding whitespace, including U+3000 and newlines, while passwords and the challenge token
  // go as typed. Unset profile fields are sent as null. Subscriptions, invoices and tickets ask
  // for 50 per page, and port_id appears only when given.
  const std::vector<Row> rows = {
      {"login",
       [&](ApiClient& c) { return ok(login(c, make_login_request(" demo@example.com ", " x "))); },
       "POST", "/auth/login",
       R"({"email":"demo@example.com","password":" x ","device_name":"Harrowlyne Linux"})"},
      {"two-factor",
       [&](ApiClient& c) {
         // The code loses its spaces; the challenge token keeps them.
         return ok(verify_two_factor(c, make_two_factor_request(" t ", " 1 ")));
       },
       "POST", "/auth/two-factor",
       R"({"challenge_token":" t ","code":"1","device_name":"Harrowlyne Linux"})"},
      {"forgot", [&](ApiClient& c) { return ok(forgot_password(c, "\ta@b.c ")); }, "POST",
       "/auth/forgot-password", R"({"email":"a@b.c"})"},
      {"me", [&](ApiClient& c) { return ok(fetch_profile(c)); }, "GET", "/me", ""},
      {"patch me",
       [&](ApiClient& c) {
         // Only city is set, yet every field is sent, the others as null.
         ProfilePatch patch;
         patch.city = "Oslo";
         return ok(update_profile(c, patch));
       },
       "PATCH", "/me",
       R"({"first_name":null,"last_name":null,"phone":null,"address":null,"city":"Oslo",)"
       R"("postal_code":null,"country":null,"dob":null})"},
      {"password",
       [&](ApiClient& c) {
         // The current password is the demo account's, so the change succeeds.
         return ok(change_password(c, "demo-password", " new-pass1 ", " new-pass1 "));
       },
       "POST", "/me/password",
       R"({"current_password":"demo-password","password":" new-pass1 ",)"
       R"("password_confirmation":" new-pass1 "})"},
      {"subscriptions", [&](ApiClient& c) { return ok(fetch_subscriptions(c)); }, "GET",
       "/subscriptions?per_page=50", ""},
      {"subscription", [&](ApiClient& c) { return ok(fetch_subscription(c, 7001)); }, "GET",
       "/subscriptions/7001", ""},
      {"vpn password",
       [&](ApiClient& c) { return ok(change_vpn_password(c, 7001, "new-secret", "new-secret")); },
       "POST", "/subscriptions/7001/vpn-password",
       R"({"password":"new-secret","password_confirmation":"new-secret"})"},
      {"cancel", [&](ApiClient& c) { return ok(cancel_subscription(c, 7001)); }, "POST",
       "/subscriptions/7001/cancel", ""},
      {"config", [&](ApiClient& c) { return ok(fetch_openvpn_config(c, 7001, 11, std::nullopt)); },
       "GET", "/subscriptions/7001/openvpn-config?server_id=11", ""},
      {"config with port", [&](ApiClient& c) { return ok(fetch_openvpn_config(c, 7001, 11, 3)); },
       "GET", "/subscriptions/7001/openvpn-config?server_id=11&port_id=3", ""},
      {"servers", [&](ApiClient& c) { return ok(fetch_server_locations(c)); }, "GET", "/servers",
       ""},
      {"invoices", [&](ApiClient& c) { return ok(fetch_invoices(c)); }, "GET",
       "/invoices?per_page=50", ""},
      {"invoice pdf", [&](ApiClient& c) { return ok(download_invoice_pdf(c, 8001)); }, "GET",
       "/invoices/8001/pdf", ""},
      {"tickets", [&](ApiClient& c) { return ok(fetch_tickets(c)); }, "GET",
       "/support/tickets?per_page=50", ""},
      {"ticket", [&](ApiClient& c) { return ok(fetch_ticket(c, 6001)); }, "GET",
       "/support/tickets/6001", ""},
      {"new ticket",
       [&](ApiClient& c) { return ok(create_ticket(c, "  Subject ", "\n Body text \u3000")); },
       "POST", "/support/tickets", R"({"message":"Body text","title":"Subject"})"},
      {"reply", [&](ApiClient& c) { return ok(reply_ticket(c, 6001, "  thanks ")); }, "POST",
       "/support/tickets/6001/reply", R"({"message":"thanks"})"},
      {"ip", [&](ApiClient& c) { return ok(lookup_public_ip(c)); }, "GET", "/ip", ""},
      {"logout", [&](ApiClient& c) { return ok(logout(c)); }, "POST", "/auth/logout", ""},
  };
  for (const auto& row : rows) {
    // Every row but the two sign-in steps runs with a freshly minted token.
    if (std::string(row.name) != "login" && std::string(row.name) != "two-factor") sign_in();
    // Cleared per row so the count below sees only this row's request.
    fake.clear_requests();
    bool succeeded = row.call(client);
    // The two sign-in steps answer 422 here (wrong password, unknown challenge): only the wire
    // matters for them.
    if (row.path.rfind("/auth/", 0) != 0 || row.path == "/auth/logout") {
      EXPECT_TRUE(succeeded) << row.name;
    }
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u) << row.name;
    EXPECT_EQ(requests[0].method, row.method) << row.name;
    // The target includes the /api/v1 base path and any query string.
    EXPECT_EQ(requests[0].target, "/api/v1" + row.path) << row.name;
    EXPECT_EQ(requests[0].body, row.body) << row.name;
    // Content-Type is checked only for rows that send a body.
    if (!row.body.empty()) {
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json") << row.name;
    }
  }
}

// Sign-in answers by status: 200 signs in, 202 asks for a code, 422 refuses, and other statuses
// are errors.
TEST_F(EndpointsTest, SignInStatuses) {
  // 200: the token becomes the client's.
  auto plain = login(client, make_login_request("demo@example.com", "demo-password"));
  ASSERT_TRUE(plain.ok());
  // A 200 reply decodes to the AuthData side of the variant and installs its access token in the
  // client.
  auto* auth = std::get_if<AuthData>(&*plain);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->customer.email, "demo@example.com");
  EXPECT_EQ(client.token, auth->token.access_token);
  // The installed token is one the fake accepts.
  EXPECT_TRUE(fake.token_valid(*client.token));

  // 202: a challenge, no token change; the e-mailed code completes it.
  client.token.reset();
  auto challenged = login(client, make_login_request("2fa@example.com", "demo-password"));
  ASSERT_TRUE(challenged.ok());
  auto* challenge = std::get_if<TwoFactorChallenge>(&*challenged);
  ASSERT_NE(challenge, nullptr);
  EXPECT_TRUE(challenge->two_factor_required);
  EXPECT_EQ(challenge->expires_in, 600u);
  EXPECT_FALSE(client.token.has_value());
  // A wrong code is answered as invalid input.
  auto wrong = verify_two_factor(client, make_two_factor_request(challenge->challenge_token, "1"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::InvalidInput);
  auto verified =
      verify_two_factor(client, make_two_factor_request(challenge->challenge_token, " 123456 "));
  ASSERT_TRUE(verified.ok()) << display_app_error(verified.error());
  EXPECT_EQ(verified->customer.email, "2fa@example.com");
  EXPECT_EQ(client.token, verified->token.access_token);

  // Wrong password: the service's words.
  auto refused = login(client, make_login_request("demo@example.com", "nope"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_app_error(refused.error()), "These credentials do not match our records.");

  // 201 with a valid envelope is not a sign-in.
  std::string valid_auth =
      R"({"data":{"token":{"access_token":"x","token_type":"Bearer"},"customer":{"id":1,"email":"e"}}})";
  client.token.reset();
  // Even a well-formed sign-in body under 201 is an Api error carrying the status, and no token is
  // set.
  fake.script(Script{.method = "POST", .path = "/auth/login", .status = 201, .body = valid_auth});
  auto created = login(client, make_login_request("demo@example.com", "demo-password"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind(), ErrorKind::Api);
  EXPECT_EQ(created.error().status(), 201);
  EXPECT_FALSE(client.token.has_value());

  // A sign-in reply that does not decode quotes nothing of the body.
  fake.script(Script{.method = "POST",
                     .path = "/auth/login",
                     .status = 202,
                     .body = R"({"data":{"challenge_token":"SECRET"}})"});
  auto broken = login(client, make_login_request("demo@example.com", "demo-password"));
  ASSERT_FALSE(broken.ok());
  // Column 36 is the inner closing brace, where the missing field is found; unlike other decode
  // errors the text carries no body excerpt, so the challenge token is not quoted.
  EXPECT_EQ(broken.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(broken.error().text(), "missing field `two_factor_required` at line 1 column 36");
}

TEST_F(EndpointsTest, ExpectSuccessIgnoresTheBody) {
  sign_in();
  // Any success status passes whatever the body, even an empty 204 or HTML; only a failing status
  // is an error.
  fake.script(Script{.method = "POST", .path = "/auth/logout", .status = 204, .body = ""});
  EXPECT_TRUE(logout(client).ok());
  fake.script(Script{.method = "POST", .path = "/auth/logout", .status = 200, .body = "<html>"});
  EXPECT_TRUE(logout(client).ok());
  fake.script(Script{.method = "POST", .path = "/auth/logout", .status = 500, .body = "x"});
  EXPECT_EQ(logout(client).error().kind(), ErrorKind::Api);
}

// Invoice downloads return the raw bytes and the disposition header, and failures keep their own
// mapping.
TEST_F(EndpointsTest, InvoiceFileBytesUnchanged) {
  sign_in();
  // The demo seed's first invoice file is the expected byte-for-byte download.
  std::string bytes = test::demo_seed().accounts[0].invoices[0].pdf;
  auto file = download_invoice_pdf(client, 8001);
  ASSERT_TRUE(file.ok()) << display_app_error(file.error());
  EXPECT_EQ(file->bytes, bytes);
  // The disposition header reaches the record as sent.
  EXPECT_EQ(file->content_disposition, "attachment; filename=\"invoice-ORD-7001.pdf\"");

  // Without the header, and with one holding bytes outside printable ASCII.
  fake.script(Script{.method = "GET",
                     .path = "/invoices/8001/pdf",
                     .status = 200,
                     .body = std::string("%PDF\0\xff", 6),
                     .content_type = "application/pdf"});
  file = download_invoice_pdf(client, 8001);
  ASSERT_TRUE(file.ok());
  // NUL and 0xFF bytes come through untouched.
  EXPECT_EQ(file->bytes, std::string("%PDF\0\xff", 6));
  // Without a Content-Disposition header the field stays empty.
  EXPECT_FALSE(file->content_disposition);
  fake.script(
      Script{.method = "GET",
             .path = "/invoices/8001/pdf",
             .status = 200,
             .body = "%PDF",
             .headers = {{"Content-Disposition", "attachment; filename=\"f\xc3\xa9.pdf\""}}});
  file = download_invoice_pdf(client, 8001);
  ASSERT_TRUE(file.ok());
  // A header holding the UTF-8 é is dropped rather than kept.
  EXPECT_FALSE(file->content_disposition);

  auto missing = download_invoice_pdf(client, 1);
  ASSERT_FALSE(missing.ok());
  // An unknown invoice id shows its own not-found message.
  EXPECT_EQ(display_app_error(missing.error()), "Invoice not found.");

  // A failed reply whose body breaks off counts as one with an empty body (R14).
  fake.script(Script{.method = "GET",
                     .path = "/invoices/8001/pdf",
                     .status = 403,
                     .body = R"({"message":"Not yours."})",
                     .cut_after = 5});
  auto cut = download_invoice_pdf(client, 8001);
  ASSERT_FALSE(cut.ok());
  // The service's message is lost with the body, so the default Forbidden text is shown.
  EXPECT_EQ(cut.error().kind(), ErrorKind::Forbidden);
  EXPECT_EQ(display_app_error(cut.error()), "This account is not allowed to do that.");

  // A good reply whose body breaks off is a network failure.
  fake.script(Script{.method = "GET", .path = "/invoices/8001/pdf", .cut_after = 20});
  auto cut_ok = download_invoice_pdf(client, 8001);
  ASSERT_FALSE(cut_ok.ok());
  // A 200 cut after 20 bytes is Network, not a partial file.
  EXPECT_EQ(cut_ok.error().kind(), ErrorKind::Network);

  // Redirects that fail never reached a reply's body: network failures too, not the last 3xx.
  fake.script(Script{.method = "GET",
                     .path = "/invoices/8001/pdf",
                     .status = 302,
                     .headers = {{"Location", fake.base_url() + "/invoices/8001/pdf"}},
                     .times = -1});
  // The endless redirect is cut off by the redirect limit and reported as Network.
  auto loop = download_invoice_pdf(client, 8001);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().kind(), ErrorKind::Network) << display_app_error(loop.error());
  // The repeating script would still answer, so scripts are cleared before the next one.
  fake.clear_scripts();
  fake.script(Script{.method = "GET",
                     .path = "/invoices/8001/pdf",
                     .status = 301,
                     .headers = {{"Location", "ftp://127.0.0.1/f.pdf"}}});
  // A redirect to ftp fails as Network rather than being followed.
  auto elsewhere = download_invoice_pdf(client, 8001);
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().kind(), ErrorKind::Network) << display_app_error(elsewhere.error());
}

TEST_F(EndpointsTest, PublicAddressIsTheCallers) {
  auto ip = lookup_public_ip(client);
  ASSERT_TRUE(ip.ok());
  ASSERT_TRUE(ip->has_value());
  // The fake reports the caller's own address, loopback here, and the demo country code.
  EXPECT_EQ((*ip)->ip, "127.0.0.1");
  EXPECT_EQ((*ip)->country_code, "TL");

  fake.set_public_ip("0.0.0.0", "", std::nullopt);
  ip = lookup_public_ip(client);
  ASSERT_TRUE(ip.ok());
  EXPECT_FALSE(ip->has_value());

  fake.script(Script{.method = "GET", .path = "/ip", .status = 503});
  // A 503 from the lookup maps to UpstreamUnavailable like any other endpoint.
  EXPECT_EQ(lookup_public_ip(client).error().kind(), ErrorKind::UpstreamUnavailable);
}

// Replies decoded into records, and the views built from them.
TEST_F(EndpointsTest, ServiceDataReachesTheRecords) {
  sign_in();
  // A config with a UTF-8 é and newlines arrives byte for byte.
  std::string config = "client\nremote fra1.vpn.example.net 1194\n# \u00e9\n";
  fake.set_openvpn_config(11, config);
  auto payload = fetch_openvpn_config(client, 7001, 11, 4);
  ASSERT_TRUE(payload.ok()) << display_app_error(payload.error());
  EXPECT_EQ(payload->content, config);
  // The requested port id is carried into the payload.
  EXPECT_EQ(payload->port_id, 4u);

  auto subscriptions = fetch_subscriptions(client);
  ASSERT_TRUE(subscriptions.ok());
  // The two demo subscriptions summarise as one active with a VPN password and one expired
  // without.
  auto rows = subscription_summaries(*subscriptions);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status_label, "Active");
  EXPECT_TRUE(rows[0].has_password);
  EXPECT_EQ(rows[1].status_label, "Expired");
  EXPECT_FALSE(rows[1].has_password);

  auto locations = fetch_server_locations(client);
  ASSERT_TRUE(locations.ok());
  // The demo locations yield four connection profiles.
  auto profiles = profiles_from_locations(*locations);
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[0].id, "srv11");  // the location's host names its second node
  EXPECT_EQ(profiles[2].id, "srv31");  // "OpenVPN" in capitals is still OpenVPN

  auto ticket = reply_ticket(client, 6001, " more ");
  ASSERT_TRUE(ticket.ok());
  // The reply's text is trimmed and appended last, attributed to the customer.
  EXPECT_EQ(ticket->responses.back().message, "more");
  EXPECT_EQ(ticket->responses.back().from, "customer");

  // Cancelling returns the updated subscription record.
  auto cancelled = cancel_subscription(client, 7001);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->status, 5u);
}

}  // namespace
}  // namespace hl::api
