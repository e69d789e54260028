// The account commands against the fake service: reloading the account, choosing a subscription,
// the subscription's VPN password and cancellation, the account password, details and reset link.

#include <gtest/gtest.h>

#include <filesystem>

#include "command_fixture.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

using nlohmann::json;

// Every test starts signed in, with the recorded requests cleared, so the checks see only the
// test's own traffic.
class Account : public test::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    sign_in();
    service_.clear_requests();
  }
  // Counts notifications in memory, which shows whether a command pushed one.
  std::size_t notification_count() const { return in_memory().notifications.size(); }
  // Every recorded request with exactly this method and path, oldest first.
  std::vector<test::RecordedRequest> requests_to(std::string_view method,
                                                 std::string_view path) const {
    std::vector<test::RecordedRequest> found;
    for (auto& request : service_.requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }
  // The last request of that method to that path.
  std::optional<test::RecordedRequest> request_to(std::string_view method,
                                                  std::string_view path) const {
    auto found = requests_to(method, path);
    if (found.empty()) return std::nullopt;
    return found.back();
  }
};

TEST_F(Account, RefreshAnswersTheViewAndAFailedProfileLeavesItOut) {
  json view = ok("refresh_account");
  EXPECT_EQ(view["subscriptions"].size(), 2u);
  EXPECT_EQ(view["profile"]["email"], "demo@example.com");

  // When /me fails, refresh still answers: the profile is null, the subscriptions are listed and
  // no notice is added.
  service_.script({"GET", "/me", 500, "{}"});
  view = ok("refresh_account");
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["customer_id"], 101);
  EXPECT_EQ(view["subscriptions"].size(), 2u);
  EXPECT_TRUE(view["profile"].is_null());
  EXPECT_TRUE(view["notice"].is_null());

  // A 401 on the subscription list fails the whole command as unauthenticated.
  service_.script({"GET", "/subscriptions", 401, "{}"});
  EXPECT_EQ(error("refresh_account")["code"], "unauthenticated");
}

TEST_F(Account, SubscriptionRowsShowTheServicesRecordAsTheInterfaceReadsIt) {
  // Adds a copy of the first subscription with an unknown status 9 and no optional fields, and
  // gives the second subscription a label the client must ignore.
  service_.update_account("demo@example.com", [](test::FakeAccount& account) {
    test::FakeSubscription odd = account.subscriptions[0];
    odd.id = 7009;
    odd.status = 9;
    odd.status_label = "On hold";
    odd.package_name.reset();
    odd.billing_cycle_label.reset();
    odd.currency_symbol.reset();
    odd.vpn.password = "";
    account.subscriptions.push_back(odd);
    account.subscriptions[1].status_label = "Whatever the service says";
  });
  json rows = ok("refresh_account")["subscriptions"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["status"], 2);
  // For status 2 the label is the client's "Expired", not the service's text.
  EXPECT_EQ(rows[1]["status_label"], "Expired");
  EXPECT_EQ(rows[2]["status"], 9);
  // An unknown status keeps the service's own label.
  EXPECT_EQ(rows[2]["status_label"], "On hold");
  // Missing optional fields get defaults: the package "VPN", an empty cycle and the "€" symbol.
  EXPECT_EQ(rows[2]["package_name"], "VPN");
  EXPECT_EQ(rows[2]["billing_cycle_label"], "");
  EXPECT_EQ(rows[2]["currency_symbol"], "\u20ac");
  // An empty VPN password counts as having none.
  EXPECT_EQ(rows[2]["has_password"], false);
  const std::string text = call("refresh_account").json;
  // The raw text pins both the key order of a row and the "€" written as is rather than escaped.
  EXPECT_NE(text.find(R"({"id":7001,"order_no":"ORD-7001","status":1,"status_label":"Active",)"
                      R"("package_name":"VPN Premium","billing_cycle_label":"Monthly",)"
                      R"("amount":9.99,"currency_symbol":"€","payment_method":"card",)"
                      R"("payment_status":"paid","expires_at":"2099-12-31T23:59:59Z",)"
                      R"("suspended":false,"username":"dana7001","has_password":true})"),
            std::string::npos)
      << text;
}

TEST_F(Account, ChoosingASubscriptionStoresItOnlyWhenTheAccountListsIt) {
  // An id the account does not list is refused, and nothing is stored.
  json reply = error("select_subscription", {{"orderId", 9999}});
  EXPECT_EQ(reply["code"], "invalid_input");
  EXPECT_EQ(reply["message"], "That subscription is not on this account.");
  EXPECT_EQ(on_disk().settings.selected_subscription, std::nullopt);
  EXPECT_FALSE(on_disk().settings.subscription_chosen);

  // An expired subscription may be chosen; the connect judges it.
  json view = ok("select_subscription", {{"orderId", 7002}});
  EXPECT_EQ(view["subscriptions"].size(), 2u);
  EXPECT_EQ(on_disk().settings.selected_subscription, std::optional<std::uint64_t>(7002));
  EXPECT_TRUE(on_disk().settings.subscription_chosen);
  EXPECT_EQ(in_memory().settings.selected_subscription, std::optional<std::uint64_t>(7002));

  // If the list cannot be loaded, the choice fails as upstream_unavailable and the earlier choice
  // 7002 stays.
  service_.script({"GET", "/subscriptions", 503, ""});
  EXPECT_EQ(error("select_subscription", {{"orderId", 7001}})["code"], "upstream_unavailable");
  EXPECT_EQ(on_disk().settings.selected_subscription, std::optional<std::uint64_t>(7002));
}

TEST_F(Account, OnlyTheFirstFiftySubscriptionsCount) {
  service_.update_account("demo@example.com", [](test::FakeAccount& account) {
    // 2 seeded plus 60 copies makes 62. Only the first 50 count, 7001, 7002 and ids 101 to 148, so
    // 160 is refused.
    for (std::uint64_t id = 1; id <= 60; ++id) {
      test::FakeSubscription extra = account.subscriptions[0];
      extra.id = 100 + id;
      account.subscriptions.push_back(extra);
    }
  });
  EXPECT_EQ(ok("refresh_account")["subscriptions"].size(), 50u);
  EXPECT_EQ(error("select_subscription", {{"orderId", 160}})["code"], "invalid_input");
}

TEST_F(Account, VpnPasswordChecksLengthInCharactersThenTheMatch) {
  const std::string two_byte_50(100, '\0');
  std::string accented_50;
  // 50 characters in 100 bytes: accepted because length is counted in characters.
  for (int i = 0; i < 50; ++i)
    accented_50 += "\u00e9";
  struct Row {
    std::string password;
    std::string confirmation;
    std::string refusal;  // empty: sent
  };
  const std::string length = "The VPN password must be 8 to 50 characters.";
  const std::string match = "The VPN passwords do not match.";
  // The length check comes before the match check, so "1234567" with "other" reports the length. A
  // trailing space is not trimmed and makes a mismatch.
  const std::vector<Row> rows = {
      {"1234567", "other", length},
      {std::string(51, 'a'), std::string(51, 'a'), length},
      {"e\u0301\u0301\u0301", "e\u0301\u0301\u0301", length},  // 4 characters, 7 bytes
      {"password ", "password", match},
      {"12345678", "12345678", ""},
      {std::string(50, 'a'), std::string(50, 'a'), ""},
      {accented_50, accented_50, ""},
      {"pass word ", "pass word ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    service_.clear_requests();
    const std::size_t before = notification_count();
    CommandReply reply =
        call("change_vpn_password",
             {{"orderId", 7001}, {"password", row.password}, {"confirmation", row.confirmation}});
    if (!row.refusal.empty()) {
      ASSERT_EQ(reply.kind, CommandReply::Kind::RejectedWithError);
      EXPECT_EQ(json::parse(reply.json)["message"], row.refusal);
      // A locally refused password sends no request and adds no notification.
      EXPECT_TRUE(service_.requests().empty());
      EXPECT_EQ(notification_count(), before);
      continue;
    }
    // The fake service counts bytes: a 100-byte password is its refusal, not ours.
    auto sent = request_to("POST", "/subscriptions/7001/vpn-password");
    ASSERT_TRUE(sent);
    EXPECT_EQ(json::parse(sent->body),
              (json{{"password", row.password}, {"password_confirmation", row.confirmation}}));
    // Resolved means the service accepted: the subscriptions are reloaded and a notification is
    // added. Otherwise the service's refusal comes back as invalid_input without one.
    if (reply.kind == CommandReply::Kind::Resolved) {
      EXPECT_EQ(json::parse(reply.json)["subscriptions"].size(), 2u);
      EXPECT_EQ(in_memory().notifications.front().title, "VPN password changed");
      EXPECT_EQ(in_memory().notifications.front().message, "Reconnect to use the new password.");
    } else {
      EXPECT_EQ(json::parse(reply.json)["code"], "invalid_input");
      EXPECT_EQ(notification_count(), before);
    }
  }
}

TEST_F(Account, SubscriptionChangesGoToThePathOfTheIdAndStandWhenTheReloadFails) {
  // Id 0 is sent as it is; the service's 404 is the answer.
  EXPECT_EQ(error("cancel_subscription", {{"orderId", 0}})["code"], "api");
  // The cancel request for id 0 went to the service; nothing refused it locally.
  EXPECT_TRUE(request_to("POST", "/subscriptions/0/cancel"));

  service_.script({"POST", "/subscriptions/7001/vpn-password", 422,
                   R"({"message":"Invalid.","errors":{"password":["Too weak.","Too short."]}})"});
  json refused = error("change_vpn_password",
                       {{"orderId", 7001}, {"password", "12345678"}, {"confirmation", "12345678"}});
  EXPECT_EQ(refused["code"], "invalid_input");
  // The 422 message and every field error are joined with single spaces.
  EXPECT_EQ(refused["message"], "Invalid. Too weak. Too short.");

  const std::size_t before = notification_count();
  // A scripted status 0 on the reload comes back as a network error.
  service_.script({"GET", "/subscriptions", 0, "", "", {}, std::chrono::milliseconds(0), 0});
  json failed = error("cancel_subscription", {{"orderId", 7001}});
  EXPECT_EQ(failed["code"], "network");
  // The cancellation went through before the reload failed, so its notification is still pushed.
  EXPECT_EQ(notification_count(), before + 1);
  EXPECT_EQ(in_memory().notifications.front().title, "Cancellation requested");
  EXPECT_EQ(in_memory().notifications.front().message,
            "Your subscription will stay active until it expires.");
  EXPECT_EQ(service_.account("demo@example.com")->subscriptions[0].status, 5u);
}

TEST_F(Account, AccountPasswordChecksThenLeavesTheSessionAlone) {
  struct Row {
    std::string current;
    std::string password;
    std::string confirmation;
    std::string message;  // empty: succeeds
  };
  // Length is counted in characters: four "é" are 8 bytes, yet are refused as too short. A wrong
  // current password goes to the service and is refused there.
  const std::vector<Row> rows = {
      {"demo-password", "1234567", "other", "The new password must be at least 8 characters."},
      {"demo-password", "\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9",
       "The new password must be at least 8 characters."},
      {"demo-password", "abcdefgh", "abcdefgh ", "The new passwords do not match."},
      {"", "abcdefgh", "abcdefgh", "The current password is incorrect."},
      {"demo-password", "abcdefgh", "abcdefgh", ""},
  };
  const std::string session_before = test::read_file(session_file());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password + "|" + row.confirmation);
    const std::size_t before = notification_count();
    CommandReply reply = call("change_password", {{"currentPassword", row.current},
                                                  {"password", row.password},
                                                  {"confirmation", row.confirmation}});
    if (row.message.empty()) {
      EXPECT_EQ(reply.kind, CommandReply::Kind::Resolved);
      EXPECT_EQ(reply.json, "null");
      EXPECT_EQ(in_memory().notifications.front().title, "Password changed");
      EXPECT_EQ(in_memory().notifications.front().message, "Your other sessions were signed out.");
    } else {
      ASSERT_EQ(reply.kind, CommandReply::Kind::RejectedWithError);
      EXPECT_EQ(json::parse(reply.json)["message"], row.message);
      EXPECT_EQ(notification_count(), before);
    }
  }
  auto sent = requests_to("POST", "/me/password");
  // Only the two rows that pass the local checks reach the service: the wrong current password and
  // the success.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent.front().body), (json{{"current_password", ""},
                                                  {"password", "abcdefgh"},
                                                  {"password_confirmation", "abcdefgh"}}));
  // Changing the account password leaves the stored session file byte for byte as it was.
  EXPECT_EQ(test::read_file(session_file()), session_before);
}

TEST_F(Account, ProfileChangesSendAllEightKeys) {
  // A patch naming only city still returns the whole profile, with first_name coming from the
  // service's reply.
  json profile = ok("update_profile", {{"patch", {{"city", "Oslo"}}}});
  EXPECT_EQ(profile["city"], "Oslo");
  EXPECT_EQ(profile["first_name"], "Dana");
  // All eight keys are sent, with null for each one the patch does not name.
  EXPECT_EQ(request_to("PATCH", "/me")->body,
            R"({"first_name":null,"last_name":null,"phone":null,"address":null,"city":"Oslo",)"
            R"("postal_code":null,"country":null,"dob":null})");
  EXPECT_EQ(in_memory().notifications.front().title, "Profile updated");
  EXPECT_EQ(in_memory().notifications.front().message, "Your details have been saved.");

  // By position, and an undecodable reply is the command's error with no notification.
  const std::size_t before = notification_count();
  service_.script({"PATCH", "/me", 200, R"({"data":[]})"});
  // An array patch maps by position, so "A" becomes first_name. The reply's data is a list, which
  // fails to decode and adds no notification.
  json reply = error("update_profile", {{"patch", json::array({"A", "B"})}});
  EXPECT_EQ(reply["code"], "decode");
  EXPECT_EQ(json::parse(request_to("PATCH", "/me")->body)["first_name"], "A");
  EXPECT_EQ(notification_count(), before);
}

TEST_F(Account, ResetLinkRequestsTrimTheAddressAndAlwaysAnswerTheSame) {
  // An address that is blank after trimming, U+3000 included, is refused before any request.
  json reply = error("forgot_password", {{"email", " \t\u3000"}});
  EXPECT_EQ(reply["message"], "Enter your email address.");
  EXPECT_FALSE(request_to("POST", "/auth/forgot-password"));

  const std::size_t before = notification_count();
  // Known and unknown addresses get the same answer, and neither adds a notification.
  for (const char* address : {" nobody@example.com ", "demo@example.com"}) {
    EXPECT_EQ(ok("forgot_password", {{"email", address}}),
              "If an account exists with that email, a reset link is on its way.");
  }
  // The first request carries the address with its surrounding blanks trimmed.
  EXPECT_EQ(requests_to("POST", "/auth/forgot-password").front().body,
            R"({"email":"nobody@example.com"})");
  EXPECT_EQ(notification_count(), before);
}

}  // namespace
}  // namespace hl
