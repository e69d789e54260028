// The dispatcher: the table against the interface's list of commands, name recognition, argument
// reading with its rejection texts, the three reply forms and one reply per call.

#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_binding.h"
#include "commands/command_table.h"
#include "support/failing_threads.h"
#include "support/hang_guard.h"

namespace hl {
namespace {

using Kind = ArgKind;

struct ExpectedRow {
  std::string_view name;
  // True where the table's row marks the command as taking the app context; in kCommands only the
  // last five commands, from ensure_dependencies to request_elevation, are false.
  bool takes_context;
  // Argument names with their kinds, in the order the command reads them; compared as a whole
  // vector with the table row's args.
  std::vector<ArgSpec> args;
};

// The interface's list of commands, as it reaches the backend.
const std::vector<ExpectedRow> kCommands = {
    {"login", true, {{"email", Kind::Text}, {"password", Kind::Text}}},
    {"verify_two_factor", true, {{"challengeToken", Kind::Text}, {"code", Kind::Text}}},
    {"stored_session", true, {}},
    {"auth_status", true, {}},
    {"refresh_account", true, {}},
    {"logout", true, {}},
    {"forgot_password", true, {{"email", Kind::Text}}},
    {"change_password",
     true,
     {{"currentPassword", Kind::Text}, {"password", Kind::Text}, {"confirmation", Kind::Text}}},
    {"update_profile", true, {{"patch", Kind::PatchRecord}}},
    {"change_vpn_password",
     true,
     {{"orderId", Kind::UnsignedInteger}, {"password", Kind::Text}, {"confirmation", Kind::Text}}},
    {"cancel_subscription", true, {{"orderId", Kind::UnsignedInteger}}},
    {"select_subscription", true, {{"orderId", Kind::UnsignedInteger}}},
    {"list_invoices", true, {}},
    {"download_invoice", true, {{"orderId", Kind::UnsignedInteger}}},
    {"list_tickets", true, {}},
    {"get_ticket", true, {{"ticketId", Kind::UnsignedInteger}}},
    {"create_ticket", true, {{"title", Kind::Text}, {"message", Kind::Text}}},
    {"reply_ticket", true, {{"ticketId", Kind::UnsignedInteger}, {"message", Kind::Text}}},
    {"notifications", true, {}},
    {"mark_notifications_read", true, {}},
    {"clear_notifications", true, {}},
    {"dismiss_notification", true, {{"notificationId", Kind::UnsignedInteger}}},
    {"refresh_catalog", true, {}},
    {"list_profiles", true, {}},
    {"list_servers", true, {}},
    {"measure_server_latencies", true, {{"serverIds", Kind::TextList}}},
    {"toggle_favorite", true, {{"serverId", Kind::UnsignedInteger}}},
    {"get_settings", true, {}},
    {"save_settings", true, {{"settings", Kind::SettingsRecord}}},
    {"usage_summary", true, {}},
    {"session_history", true, {}},
    {"recent_connections", true, {}},
    {"get_connection_status", true, {}},
    {"connect_vpn", true, {{"profileId", Kind::OptionalText}}},
    {"disconnect_vpn", true, {}},
    {"cancel_connect", true, {}},
    {"auto_connect_if_due", true, {}},
    {"ensure_dependencies", false, {}},
    {"app_info", false, {}},
    {"autostart_status", false, {}},
    {"elevation_status", false, {}},
    {"request_elevation", false, {}},
};

// Rows are compared by index, so the table must list the commands in exactly this order, not just
// the same set; a reordered or inserted row fails here.
TEST(CommandTable, HoldsExactlyTheInterfacesCommands) {
  const auto& table = command_table();
  // ASSERT rather than EXPECT: with different sizes the loop below would index past the shorter
  // vector.
  ASSERT_EQ(table.size(), kCommands.size());
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    SCOPED_TRACE(std::string(kCommands[i].name));
    EXPECT_EQ(table[i].name, kCommands[i].name);
    EXPECT_EQ(table[i].takes_context, kCommands[i].takes_context);
    EXPECT_EQ(table[i].args, kCommands[i].args);
    // A row without a run function could be found by name but never executed.
    EXPECT_NE(table[i].run, nullptr);
    // find_command must return the address of the table's own row, which ties lookup to the same
    // storage the loop reads.
    EXPECT_EQ(find_command(kCommands[i].name), &table[i]);
  }
}

// Matching is exact and case-sensitive: leading or trailing spaces, a missing or extra last
// letter, other casing and the empty name all give nullptr.
TEST(CommandTable, NamesAreMatchedWholeAndWithCase) {
  for (std::string_view name : {"Login", "LOGIN", "login ", " login", "logi", "loginx", "",
                                "get_connection_statu", "get_connection_status_", "Command"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // The name is put verbatim between "Command " and " not found", so an empty name leaves two
  // spaces, as the next line shows.
  EXPECT_EQ(command_not_found_text("Login"), "Command Login not found");
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
}

// --- argument reading ----------------------------------------------------------------------------

template <class T>
std::string rejection_of(const nlohmann::json& args, std::string_view key = "k") {
  // Value-initialised so a refused read leaves a defined value; the command name is always "cmd",
  // which every expected rejection repeats.
  T value{};
  std::string rejection;
  // Asserts the refusal itself and hands back the text for the caller to compare.
  EXPECT_FALSE(commands::read_argument(args, key, "cmd", value, rejection));
  return rejection;
}

// The counterpart of rejection_of: expects acceptance and prints the rejection text in the failure
// message if the read is refused.
template <class T>
T read_ok(const nlohmann::json& args, std::string_view key = "k") {
  T value{};
  std::string rejection;
  EXPECT_TRUE(commands::read_argument(args, key, "cmd", value, rejection)) << rejection;
  return value;
}

TEST(CommandArguments, RefusedValuesNameTheKeyTheCommandAndTheReason) {
  using nlohmann::json;
  struct Row {
    const char* name;
    std::function<std::string()> rejection;
    std::string reason;
  };
  // 2^64, one past the u64 maximum; the JSON parser keeps it as a floating-point number, so the
  // reason reports a float type, not an out-of-range integer.
  const std::string big = "18446744073709551616";
  const std::vector<Row> rows = {
      {"missing id", [] { return rejection_of<std::uint64_t>(json::object()); },
       "command cmd missing required key k"},
      {"negative id",
       [] {
         return rejection_of<std::uint64_t>(json{{"k", -1}});
       },
       "invalid value: integer `-1`, expected u64"},
      {"fractional id",
       [] {
         return rejection_of<std::uint64_t>(json{{"k", 2.5}});
       },
       "invalid type: floating point `2.5`, expected u64"},
      {"id written with a fraction",
       [] {
         // A whole number written with a fraction part stays a float and is refused; the reason
         // keeps the ".0" as written.
         return rejection_of<std::uint64_t>(json{{"k", 5.0}});
       },
       "invalid type: floating point `5.0`, expected u64"},
      {"id as text",
       [] {
         // No conversion from text: the digits in quotes are refused as a string.
         return rejection_of<std::uint64_t>(json{{"k", "7"}});
       },
       "invalid type: string \"7\", expected u64"},
      {"id above u64",
       [&] { return rejection_of<std::uint64_t>(json::parse(R"({"k":)" + big + "}")); },
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"null id",
       [] {
         return rejection_of<std::uint64_t>(json{{"k", nullptr}});
       },
       "invalid type: null, expected u64"},
      {"missing text",
       [] {
         // Key lookup is case-sensitive: "K" does not stand in for "k", so the key counts as
         // missing.
         return rejection_of<std::string>(json{{"K", "x"}});
       },
       "command cmd missing required key k"},
      {"null text",
       [] {
         return rejection_of<std::string>(json{{"k", nullptr}});
       },
       "invalid type: null, expected a string"},
      {"number as text",
       [] {
         return rejection_of<std::string>(json{{"k", 5}});
       },
       "invalid type: integer `5`, expected a string"},
      {"optional text as number",
       [] {
         return rejection_of<std::optional<std::string>>(json{{"k", false}});
       },
       "invalid type: boolean `false`, expected a string"},
      {"list as text",
       [] {
         return rejection_of<std::vector<std::string>>(json{{"k", "a"}});
       },
       "invalid type: string \"a\", expected a sequence"},
      {"list with a number",
       [] {
         // A list is checked element by element, and the reason names the first element that is
         // not a string.
         return rejection_of<std::vector<std::string>>(json{{"k", json::array({"a", 1})}});
       },
       "invalid type: integer `1`, expected a string"},
      {"settings as text",
       [] {
         return rejection_of<AppSettings>(json{{"k", "x"}});
       },
       "invalid type: string \"x\", expected struct AppSettings"},
      {"settings with 16 values",
       [] {
         // The 15 values of the default record by position, and one more.
         const json values =
             json::array({false, false, 0.7, true, true, "", json::array(), false, nullptr, 127,
                          nullptr, nullptr, false, nullptr, false, false});
         // By position the record takes at most the 15 values listed; a 16th gives a length error,
         // not a silent drop.
         return rejection_of<AppSettings>(json{{"k", values}});
       },
       "invalid length 16, expected fewer elements in array"},
      {"settings with a negative favourite",
       [] {
         // Nested fields keep their own checks: a favourite server id must fit u64.
         return rejection_of<AppSettings>(json{{"k", {{"favorite_servers", {1, -2}}}}});
       },
       "invalid value: integer `-2`, expected u64"},
      {"settings with 256 days",
       [] {
         // schedule_days is read as u8, so 256, one past 255, is refused.
         return rejection_of<AppSettings>(json{{"k", {{"schedule_days", 256}}}});
       },
       "invalid value: integer `256`, expected u8"},
      {"settings with a null flag",
       [] {
         return rejection_of<AppSettings>(json{{"k", {{"auto_connect", nullptr}}}});
       },
       "invalid type: null, expected a boolean"},
      {"patch with 9 values",
       [] {
         // A patch by position takes at most eight values; a ninth is refused with a length error.
         return rejection_of<api::ProfilePatch>(
             json{{"k", json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i"})}});
       },
       "invalid length 9, expected fewer elements in array"},
      {"patch with a number",
       [] {
         return rejection_of<api::ProfilePatch>(json{{"k", {{"city", 5}}}});
       },
       "invalid type: integer `5`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = row.rejection();
    EXPECT_EQ(text, "invalid args `k` for command `cmd`: " + row.reason);
  }
}

// For these five keys the offending value is masked as `***`; the email case below shows other
// keys quote the value in full.
TEST(CommandArguments, RefusalsNeverQuoteASecret) {
  using nlohmann::json;
  for (std::string_view key :
       {"password", "confirmation", "currentPassword", "challengeToken", "code"}) {
    EXPECT_EQ(rejection_of<std::string>(json{{key, 12345678}}, key),
              "invalid args `" + std::string(key) +
                  "` for command `cmd`: invalid type: integer `***`, expected a string");
  }
  EXPECT_EQ(rejection_of<std::string>(json{{"email", 12345678}}, "email"),
            "invalid args `email` for command `cmd`: invalid type: integer `12345678`, expected a "
            "string");
}

TEST(CommandArguments, AcceptedValues) {
  using nlohmann::json;
  EXPECT_EQ(read_ok<std::uint64_t>(json{{"k", 0}}), 0u);
  EXPECT_EQ(read_ok<std::uint64_t>(json::parse(R"({"k":18446744073709551615})")),
            18446744073709551615u);
  EXPECT_EQ(read_ok<std::string>(json{{"k", ""}}), "");
  EXPECT_EQ(read_ok<std::optional<std::string>>(json::object()), std::nullopt);
  EXPECT_EQ(read_ok<std::optional<std::string>>(json{{"k", nullptr}}), std::nullopt);
  // An empty string stays present, which keeps it apart from null or an absent key.
  EXPECT_EQ(read_ok<std::optional<std::string>>(json{{"k", ""}}), std::optional<std::string>(""));
  EXPECT_EQ(read_ok<std::vector<std::string>>(json{{"k", json::array()}}),
            std::vector<std::string>{});
  // Keys the command does not name are ignored, and so is an argument object that is no object.
  EXPECT_EQ(read_ok<std::string>(json{{"k", "a"}, {"other", 1}}), "a");
  // An array in place of the argument object reads as having no keys, so the optional text comes
  // back nullopt instead of a rejection.
  EXPECT_EQ(read_ok<std::optional<std::string>>(json::array()), std::nullopt);

  // A record by key with defaults for what is absent, or by position.
  AppSettings by_key = read_ok<AppSettings>(json{{"k", {{"volume", 1}, {"unknown", true}}}});
  AppSettings expected;
  expected.volume = 1.0;
  EXPECT_EQ(by_key, expected);
  // By position the values fill fields in order, here auto_connect, a second flag left false, then
  // volume; every later field keeps its default, such as an empty base_url and schedule_days 127.
  AppSettings by_position = read_ok<AppSettings>(json{{"k", json::array({true, false, 0.25})}});
  expected = AppSettings{};
  expected.auto_connect = true;
  expected.volume = 0.25;
  EXPECT_EQ(by_position, expected);
  EXPECT_EQ(by_position.base_url, "");
  EXPECT_EQ(by_position.schedule_days, 127);

  api::ProfilePatch patch =
      read_ok<api::ProfilePatch>(json{{"k", {{"city", "Oslo"}, {"dob", nullptr}}}});
  EXPECT_EQ(patch.city, std::optional<std::string>("Oslo"));
  EXPECT_EQ(patch.dob, std::nullopt);
  // By position: "A" becomes first_name, the null leaves the second field unset, and "1" becomes
  // phone.
  patch = read_ok<api::ProfilePatch>(json{{"k", json::array({"A", nullptr, "1"})}});
  EXPECT_EQ(patch.first_name, std::optional<std::string>("A"));
  EXPECT_EQ(patch.phone, std::optional<std::string>("1"));
}

// --- replies -------------------------------------------------------------------------------------

Result<std::string> echo_body(const CommandEnv&, std::uint64_t id, std::string text) {
  // A test body with three outcomes chosen by the text: "fail" returns an AppError, "throw"
  // throws, anything else succeeds with "id:text".
  if (text == "fail") return AppError::invalid_input("Bad \"input\".");
  if (text == "throw") throw std::runtime_error("broken invariant");
  return std::to_string(id) + ":" + text;
}

// Runs one row straight through run_command on the calling thread, with a default Runtime and
// AppContext and no dispatcher.
class Replies : public ::testing::Test {
 protected:
  CommandReply run(const nlohmann::json& args) {
    CommandEnv env{ctx_, runtime_};
    return run_command(row_, env, args);
  }

  Runtime runtime_;
  AppContext ctx_;
  // Binds echo_body under the name "echo", taking context, with argument names in the order of the
  // body's parameters after the env.
  CommandRow row_ =
      commands::row<&echo_body>("echo", true, std::array<std::string_view, 2>{"id", "text"});
};

TEST_F(Replies, ComeInThreeFormsAndABodyThatThrowsStillAnswersOnce) {
  struct Row {
    nlohmann::json args;
    CommandReply::Kind kind;
    std::string json;
  };
  const std::vector<Row> rows = {
      {{{"id", 7}, {"text", "a\"b"}}, CommandReply::Kind::Resolved, R"("7:a\"b")"},
      {{{"id", 7}, {"text", "fail"}},
       CommandReply::Kind::RejectedWithError,
       R"({"challenge_token":null,"code":"invalid_input","expires_in":null,"message":"Bad \"input\"."})"},
      {{{"text", "x"}},
       CommandReply::Kind::RejectedWithText,
       R"("invalid args `id` for command `echo`: command echo missing required key id")"},
      // The first unreadable argument stops the reading: `text` is not looked at.
      {{{"id", "1"}},
       CommandReply::Kind::RejectedWithText,
       R"("invalid args `id` for command `echo`: invalid type: string \"1\", expected u64")"},
      {{{"id", 1}, {"text", "throw"}},
       CommandReply::Kind::RejectedWithText,
       R"("Command echo failed unexpectedly: broken invariant")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    CommandReply reply = run(row.args);
    EXPECT_EQ(reply.kind, row.kind);
    EXPECT_EQ(reply.json, row.json);
  }
}

// Unknown names return false and never call the reply callback; a known name returns true at once
// and replies later from a runtime thread, with the unlisted "extra" key ignored.
TEST(Dispatch, UnknownNamesAreNotHandledAndKnownOnesAnswerOnceFromAnotherThread) {
  AppContext none;
  std::atomic<int> calls{0};
  const auto caller = std::this_thread::get_id();
  CommandReply reply;
  std::thread::id replier;
  {
    Runtime runtime;
    EXPECT_FALSE(dispatch_command(none, runtime, "Login", nlohmann::json::object(),
                                  [&](CommandReply) { ++calls; }));
    std::promise<void> replied;
    ASSERT_TRUE(dispatch_command(none, runtime, "app_info", nlohmann::json{{"extra", 1}},
                                 [&](CommandReply answer) {
                                   reply = std::move(answer);
                                   replier = std::this_thread::get_id();
                                   // The promise is set only on the first reply, since a second
                                   // set_value would throw; the counter still records any second
                                   // call.
                                   if (++calls == 1) replied.set_value();
                                 }));
    // After the first reply the block ends and the runtime's destruction drains its work, so the
    // count checked below cannot change later.
    replied.get_future().wait();
  }  // the runtime has drained: no later reply can come
  EXPECT_EQ(calls.load(), 1);
  EXPECT_NE(replier, caller);
  // Only checks that app_info was not refused as text.
  EXPECT_NE(reply.kind, CommandReply::Kind::RejectedWithText);
}

// A command whose task cannot run, or whose blocking work cannot, is answered once with the
// reason instead of never: hlctl and the window wait on that one reply.
TEST(Dispatch, ACommandNoThreadCanRunIsAnsweredOnceWithTheReason) {
  struct Row {
    std::string_view command;
    // Passed to threads_run_out_after: how many threads start before every further start fails.
    std::size_t threads;  // that can be started before the system has none left
  };
  const Row rows[] = {
      {"app_info", 0},             // the command itself never starts
      {"ensure_dependencies", 1},  // it starts; its blocking check does not
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    AppContext none;
    std::atomic<int> calls{0};
    std::promise<CommandReply> replied;
    {
      // One command thread and one blocking thread, each started through the hook, so row.threads
      // decides which of the two cannot start.
      Runtime runtime({.command_threads = 1,
                       .blocking_threads = 1,
                       .start_thread = test::threads_run_out_after(row.threads)});
      ASSERT_TRUE(dispatch_command(none, runtime, row.command, nlohmann::json::object(),
                                   [&](CommandReply answer) {
                                     if (++calls == 1) replied.set_value(std::move(answer));
                                   }));
      auto reply = replied.get_future();
      // A bounded wait, so a command that never answers fails the test instead of hanging it.
      ASSERT_EQ(reply.wait_for(test::kHangGuard), std::future_status::ready) << "no reply";
      CommandReply answer = reply.get();
      EXPECT_EQ(answer.kind, CommandReply::Kind::RejectedWithError);
      // Both cases answer with the same error reply, serialised exactly as serialize_error_reply
      // renders no_thread_error().
      EXPECT_EQ(answer.json, serialize_error_reply(test::no_thread_error()));
    }  // the runtime has drained: no later reply can come
    EXPECT_EQ(calls.load(), 1);
  }
}

}  // namespace
}  // namespace hl
