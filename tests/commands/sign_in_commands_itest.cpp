// Signing in, the second step, the sign-in check and signing out, against the fake service.

#include <gtest/gtest.h>

#include <filesystem>

#include "command_fixture.h"
#include "core/state/session_file.h"

namespace hl {
namespace {

using nlohmann::json;

class SignIn : public test::CommandFixture {
 protected:
  // Keeps the recorded requests whose path matches exactly, in the order they were made.
  std::vector<test::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<test::RecordedRequest> out;
    for (auto& request : service_.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }
};

TEST_F(SignIn, RefusedInputSendsNothing) {
  // A blank email, including one of only non-breaking spaces, is refused, as is an empty password.
  // None of them reaches the service or writes a session file.
  const std::vector<json> rows = {
      {{"email", " \t "}, {"password", "demo-password"}},
      {{"email", "\u00a0"}, {"password", "demo-password"}},
      {{"email", "demo@example.com"}, {"password", ""}},
  };
  for (const json& args : rows) {
    SCOPED_TRACE(args.dump());
    json reply = error("login", args);
    EXPECT_EQ(reply["code"], "invalid_input");
    EXPECT_EQ(reply["message"], "Email and password are required.");
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(SignIn, ADirectSignInStoresTheSessionNotifiesSyncsAndAnswersTheView) {
  // The email arrives padded with blanks, which checks that it is trimmed before it is sent and
  // shown.
  json result = ok("login", {{"email", "  demo@example.com "}, {"password", "demo-password"}});
  EXPECT_EQ(result["signed_in"], true);
  EXPECT_EQ(result["two_factor_required"], false);
  EXPECT_TRUE(result["challenge_token"].is_null());
  EXPECT_TRUE(result["expires_in"].is_null());
  const json& view = result["session"];
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["email"], "demo@example.com");
  EXPECT_EQ(view["name"], "Dana Demo");
  EXPECT_EQ(view["customer_id"], 101);
  ASSERT_EQ(view["subscriptions"].size(), 2u);
  EXPECT_EQ(view["subscriptions"][0]["id"], 7001);
  EXPECT_EQ(view["subscriptions"][0]["has_password"], true);
  // The view reports whether a subscription has a password but leaves out the password itself.
  EXPECT_FALSE(view["subscriptions"][0].contains("password"));
  EXPECT_EQ(view["profile"]["first_name"], "Dana");
  EXPECT_TRUE(view["notice"].is_null());
  // Keys in the order the interface reads them.
  CommandReply again = call("auth_status");
  // rfind at position 0 is a prefix check on the raw reply text, so it pins the key order as well
  // as the values.
  EXPECT_EQ(again.json.rfind(R"({"signed_in":true,"email":"demo@example.com","name":)", 0), 0u)
      << again.json;

  // The address was sent trimmed, the device named.
  auto login = requests_to("/auth/login");
  ASSERT_EQ(login.size(), 1u);
  // The exact body: the trimmed address, the password and a fixed device name.
  EXPECT_EQ(json::parse(login[0].body), (json{{"email", "demo@example.com"},
                                              {"password", "demo-password"},
                                              {"device_name", "Harrowlyne Linux"}}));
  EXPECT_TRUE(std::filesystem::exists(session_file()));
  // Read from disk, which shows that the notifications and synced profiles were saved as well as
  // held in memory.
  AppState state = on_disk();
  ASSERT_FALSE(state.notifications.empty());
  EXPECT_EQ(state.notifications.front().kind, "success");
  EXPECT_EQ(state.notifications.front().title, "Login Successful");
  EXPECT_EQ(state.notifications.front().message, "Welcome back, demo@example.com!");
  // The stale (empty) catalogue was synced into profiles.
  EXPECT_EQ(state.profiles.size(), 4u);
  // kStart is the fixture's clock, so the sync is stamped with the moment of sign-in.
  EXPECT_EQ(state.catalog_synced_at, std::optional<std::int64_t>(kStart));
}

TEST_F(SignIn, ThePasswordIsSentAsGivenAndTheServicesRefusalIsTheError) {
  // Unlike the email, a password of only a blank is neither refused locally nor trimmed. It is
  // sent as given, and the service's refusal becomes invalid_input with the service's own message.
  json reply = error("login", {{"email", "demo@example.com"}, {"password", " "}});
  EXPECT_EQ(reply["code"], "invalid_input");
  EXPECT_EQ(reply["message"], "These credentials do not match our records.");
  EXPECT_EQ(json::parse(requests_to("/auth/login").at(0).body)["password"], " ");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(SignIn, TheSecondStepIsASuccessThatStoresNothingUntilVerified) {
  // This account answers with a challenge. The command still succeeds, but nothing is signed in:
  // there is no session file, no profiles and only one info notification.
  json result = ok("login", {{"email", "2fa@example.com"}, {"password", "demo-password"}});
  EXPECT_EQ(result["signed_in"], false);
  EXPECT_EQ(result["two_factor_required"], true);
  EXPECT_EQ(result["expires_in"], 600);
  EXPECT_TRUE(result["session"].is_null());
  const std::string challenge = result["challenge_token"];
  EXPECT_FALSE(challenge.empty());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  AppState state = in_memory();
  ASSERT_EQ(state.notifications.size(), 1u);
  EXPECT_EQ(state.notifications.front().kind, "info");
  EXPECT_EQ(state.notifications.front().title, "Verification Required");
  EXPECT_EQ(state.notifications.front().message, "A verification code has been emailed to you.");
  EXPECT_TRUE(state.profiles.empty());

  // A wrong code is the service's refusal; the right one, with blanks around it, signs in.
  json refused = error("verify_two_factor", {{"challengeToken", challenge}, {"code", "000000"}});
  EXPECT_EQ(refused["code"], "invalid_input");
  json view = ok("verify_two_factor", {{"challengeToken", challenge}, {"code", " 123456\n"}});
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["email"], "2fa@example.com");
  EXPECT_EQ(view["subscriptions"].size(), 2u);
  auto verify = requests_to("/auth/two-factor");
  // Both attempts reach the service. The accepted one carries the code trimmed to "123456".
  ASSERT_EQ(verify.size(), 2u);
  EXPECT_EQ(json::parse(verify[1].body)["code"], "123456");
  EXPECT_TRUE(std::filesystem::exists(session_file()));
  EXPECT_EQ(in_memory().profiles.size(), 4u);
  EXPECT_EQ(in_memory().notifications.size(), 1u);  // verifying posts nothing of its own
}

TEST_F(SignIn, UnexpectedRepliesAreErrorsWithoutLeakingTheBody) {
  // The reply carries a token, and every row checks that it never shows up in an error message.
  const std::string auth_body =
      R"({"data":{"token":{"access_token":"tok-secret","token_type":"Bearer","expires_at":null},)"
      R"("customer":{"id":1,"email":"x@example.com","name":null}}})";
  struct Row {
    const char* name;
    test::Script script;
    std::string command;
    std::string code;
    std::string message_start;
    bool body_quoted;
  };
  // A 201 or 204 from login is an "api" error, and the empty expected prefix accepts any message.
  // A 200 with the wrong shape is a "decode" error that does not quote the body. A 202 challenge
  // in answer to verification is a "decode" error that does quote it.
  const std::vector<Row> rows = {
      {"login 201", {"POST", "/auth/login", 201, auth_body}, "login", "api", "", false},
      {"login 204", {"POST", "/auth/login", 204, ""}, "login", "api", "", false},
      {"login 200 not auth data",
       {"POST", "/auth/login", 200, R"({"data":{"access_token":"tok-secret"}})"},
       "login",
       "decode",
       "Unexpected response from the server: ",
       false},
      {"verify 202 with a challenge",
       {"POST", "/auth/two-factor", 202,
        R"({"data":{"two_factor_required":true,"challenge_token":"c","expires_in":5}})"},
       "verify_two_factor",
       "decode",
       "Unexpected response from the server: ",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_.script(row.script);
    json args = row.command == "login" ? json{{"email", "x@example.com"}, {"password", "pw"}}
                                       : json{{"challengeToken", "c"}, {"code", "1"}};
    // Each row posts its own scripted reply for the row's method and path before the command runs.
    json reply = error(row.command, args);
    EXPECT_EQ(reply["code"], row.code);
    const std::string message = reply["message"];
    EXPECT_EQ(message.rfind(row.message_start, 0), 0u) << message;
    EXPECT_EQ(message.find("(body: ") != std::string::npos, row.body_quoted) << message;
    EXPECT_EQ(message.find("tok-secret"), std::string::npos) << message;
  }
  EXPECT_FALSE(std::filesystem::exists(session_file()));

  // verify_two_factor takes any 2xx with a sign-in as a sign-in.
  service_.script(
      {"POST", "/auth/two-factor", 201,
       R"({"data":{"token":{"access_token":)" +
           json(service_.issue_token("demo@example.com")).dump() +
           R"(,"token_type":"Bearer"},"customer":{"id":101,"email":"demo@example.com"}}})"});
  json view = ok("verify_two_factor", {{"challengeToken", "c"}, {"code", "1"}});
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["name"], "demo@example.com");  // no name: the address stands in
}

TEST_F(SignIn, AFailedSubscriptionLoadLeavesTheViewWithoutRows) {
  // Subscriptions failing during login still leave the user signed in with an empty list, and
  // unlike the sign-in check, no notice is set.
  service_.script({"GET", "/subscriptions", 500, R"({"message":"down"})"});
  json result = ok("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
  EXPECT_EQ(result["signed_in"], true);
  EXPECT_EQ(result["session"]["subscriptions"], json::array());
  EXPECT_TRUE(result["session"]["notice"].is_null());
}

TEST_F(SignIn, AFailedCatalogueSyncIsANotificationNotAFailure) {
  // The server list failing during login does not fail the sign-in.
  service_.script({"GET", "/servers", 503, ""});
  json result = ok("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
  EXPECT_EQ(result["signed_in"], true);
  AppState state = in_memory();
  // The catalogue error sits at the front, ahead of the other notification.
  ASSERT_EQ(state.notifications.size(), 2u);
  EXPECT_EQ(state.notifications.front().kind, "error");
  EXPECT_EQ(state.notifications.front().title, "Server list unavailable");
  EXPECT_EQ(state.notifications.front().message,
            "The VPN provider is temporarily unavailable. Please try again shortly. Check your "
            "connection and refresh.");
}

TEST_F(SignIn, TheSignInCheckFollowsTheServicesAnswer) {
  // No session: signed out, nothing sent.
  json view = ok("auth_status");
  // Signed out, all seven keys are still present and each holds null or an empty list.
  EXPECT_EQ(view, (json{{"signed_in", false},
                        {"email", nullptr},
                        {"name", nullptr},
                        {"customer_id", nullptr},
                        {"subscriptions", json::array()},
                        {"profile", nullptr},
                        {"notice", nullptr}}));
  EXPECT_TRUE(service_.requests().empty());

  struct Row {
    const char* name;
    std::optional<test::Script> script;
    bool signed_in;
    std::string notice;  // empty: none
    bool session_kept;
  };
  // A 401 or 403 signs the user out and removes the session file. A 403 shows the service's
  // message, or a fixed one when the body has none. A 500 keeps the session and wraps the
  // service's message in a notice.
  const std::vector<Row> rows = {
      {"valid", std::nullopt, true, "", true},
      {"expired token", test::Script{"GET", "/subscriptions", 401, R"({"message":"x"})"}, false,
       "Your session expired. Please sign in again.", false},
      {"refused with a message",
       test::Script{"GET", "/subscriptions", 403, R"({"message":"Account locked."})"}, false,
       "Account locked.", false},
      {"refused without one", test::Script{"GET", "/subscriptions", 403, "{}"}, false,
       "This account is not allowed to do that.", false},
      {"service error", test::Script{"GET", "/subscriptions", 500, R"({"message":"Boom"})"}, true,
       "Could not load your subscription: Boom. Some features may be unavailable.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Signing in again before each row restores the session that earlier rows removed.
    sign_in();
    // Clearing scripts keeps an earlier row's reply from answering this row.
    service_.clear_scripts();
    if (row.script) service_.script(*row.script);
    view = ok("auth_status");
    EXPECT_EQ(view["signed_in"], row.signed_in);
    // A notice always comes with an empty subscription list, and no notice with both
    // subscriptions.
    if (row.notice.empty()) {
      EXPECT_TRUE(view["notice"].is_null());
      EXPECT_EQ(view["subscriptions"].size(), 2u);
    } else {
      EXPECT_EQ(view["notice"], row.notice);
      EXPECT_EQ(view["subscriptions"], json::array());
    }
    if (row.signed_in) {
      EXPECT_EQ(view["email"], "demo@example.com");
    }
    EXPECT_EQ(std::filesystem::exists(session_file()), row.session_kept);
  }
}

TEST_F(SignIn, TheStoredSessionAnswersWithoutAskingTheService) {
  const json signed_out = {{"signed_in", false},
                           {"email", nullptr},
                           {"name", nullptr},
                           {"customer_id", nullptr},
                           {"subscriptions", json::array()},
                           {"profile", nullptr},
                           {"notice", nullptr}};
  EXPECT_EQ(ok("stored_session"), signed_out);

  sign_in();
  service_.clear_requests();
  // The stored session gives the name and customer id but no subscriptions or profile, and it
  // sends no request.
  EXPECT_EQ(ok("stored_session"), (json{{"signed_in", true},
                                        {"email", "demo@example.com"},
                                        {"name", "Dana Demo"},
                                        {"customer_id", 101},
                                        {"subscriptions", json::array()},
                                        {"profile", nullptr},
                                        {"notice", nullptr}}));
  EXPECT_TRUE(service_.requests().empty());
  // In a fresh run the token goes to the client as the full check would hand it, so the lists
  // load beside that check.
  build_context(service_.base_url());
  ASSERT_EQ(ok("stored_session")["signed_in"], true);
  ok("list_servers");
  auto listed = requests_to("/servers");
  ASSERT_EQ(listed.size(), 1u);
  // Exactly one Authorization header, so the token was set once and not duplicated by the two
  // paths.
  EXPECT_EQ(listed.front().header_count("Authorization"), 1u);

  // A session recorded for another service is no sign-in here.
  build_context("http://127.0.0.1:1/api/v1");
  // The stored session names the old base URL, so under a new one it reads as signed out.
  EXPECT_EQ(ok("stored_session"), signed_out);
}

TEST_F(SignIn, WithTheServiceUnreachableTheCheckKeepsTheSession) {
  sign_in();
  // A base URL on a closed loopback port; the session was recorded for the old one, so it is
  // rewritten for the new one as a sign-in there would (D9).
  const std::string dead = "http://127.0.0.1:1/api/v1";
  build_context(dead);
  // The session is rewritten to the new base URL so that it counts as a sign-in there.
  StoredSession session = *read_session_file(session_file());
  session.base_url = ctx_->api_base_url;
  ASSERT_TRUE(write_session_file(session_file(), session).ok());

  // The network failure keeps the user signed in, with an empty list, no profile and a notice that
  // wraps the network error.
  json view = ok("auth_status");
  EXPECT_EQ(view["signed_in"], true);
  EXPECT_EQ(view["subscriptions"], json::array());
  EXPECT_TRUE(view["profile"].is_null());
  const std::string notice = view["notice"];
  EXPECT_EQ(notice.rfind("Could not load your subscription: Network request failed: ", 0), 0u)
      << notice;
  EXPECT_TRUE(notice.ends_with(". Some features may be unavailable."));
  EXPECT_TRUE(std::filesystem::exists(session_file()));
}

TEST_F(SignIn, SignOutEndsTheSessionEverywhereEvenWithoutTheService) {
  struct Row {
    const char* name;
    std::optional<test::Script> script;
  };
  // Sign-out must succeed whether the service accepts it or answers 500.
  for (const Row& row : {Row{"service answers", std::nullopt},
                         Row{"service refuses", test::Script{"POST", "/auth/logout", 500, ""}}}) {
    SCOPED_TRACE(row.name);
    sign_in();
    if (row.script) service_.script(*row.script);
    ASSERT_FALSE(in_memory().notifications.empty());
    const AppSettings settings_before = in_memory().settings;
    json view = ok("logout");
    EXPECT_EQ(view["signed_in"], false);
    EXPECT_EQ(view["subscriptions"], json::array());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    // Sign-out clears the saved notifications but leaves the settings and the four synced profiles
    // alone.
    EXPECT_TRUE(on_disk().notifications.empty());
    EXPECT_EQ(in_memory().settings, settings_before);
    EXPECT_EQ(in_memory().profiles.size(), 4u);
    // The token is gone: the next request goes out without it.
    service_.clear_requests();
    // With no token, the next request goes out without the header and is mapped to
    // "unauthenticated".
    EXPECT_EQ(error("list_tickets")["code"], "unauthenticated");
    EXPECT_EQ(service_.last_request()->header_count("Authorization"), 0u);
  }
}

TEST_F(SignIn, SignOutWithoutAServiceOrASessionFileStillSucceeds) {
  // Neither a reachable service nor a session file is needed for sign-out to succeed.
  build_context("http://127.0.0.1:1/api/v1");
  json view = ok("logout");
  EXPECT_EQ(view["signed_in"], false);
}

TEST_F(SignIn, ASessionFileThatCannotBeRemovedFailsTheSignOutAndKeepsTheNotifications) {
  sign_in();
  std::filesystem::remove(session_file());
  // A non-empty directory at the session file's path cannot be removed as a file, so sign-out
  // fails with "io" and keeps the notifications.
  std::filesystem::create_directories(session_file() / "held");
  json reply = error("logout");
  EXPECT_EQ(reply["code"], "io");
  EXPECT_FALSE(in_memory().notifications.empty());
}

}  // namespace
}  // namespace hl
