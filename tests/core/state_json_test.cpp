// The reader's descriptions of failures in the state records. The loader drops them, but they name
// which record and which rule refused a file, so a wrong schema row shows up here first.

#include <gtest/gtest.h>

#include "core/state/state_json.h"

namespace hl {
namespace {

// Parses text as T and reduces the outcome to one string: the error's text on failure, or a fixed
// marker on success. A row that unexpectedly reads then shows that marker in the failure output,
// not an empty string.
template <class T>
std::string failure_of(const std::string& text) {
  auto result = json::parse<T>(text);
  if (result.ok()) return "(read successfully)";
  return result.error().text();
}

// Each row is a whole AppState document that breaks one rule at one nesting depth. Only the start
// of the message is compared, so anything the reader appends after it does not matter.
TEST(StateJson, FailureDescriptionsNameTheRecord) {
  struct Row {
    std::string text;
    std::string message_start;
  };
  // The rows cover a wrong type where a struct is expected and array forms with the wrong element
  // count, where the message gives the count the array form needs. They also cover missing and
  // repeated keys, and integers outside their target's range, such as 256 for a u8 or -1 for a
  // u64.
  const Row state_rows[] = {
      {"null", "invalid type: null, expected struct AppState"},
      {R"({"settings":null})", "invalid type: null, expected struct AppSettings"},
      {R"({"connection":null})", "invalid type: null, expected struct StoredConnection"},
      {R"({"profiles":[1]})", "invalid type: integer `1`, expected struct StoredProfile"},
      {R"({"session_history":["x"]})", "invalid type: string \"x\", expected struct SessionRecord"},
      {R"({"notifications":[true]})", "invalid type: boolean `true`, expected struct Notification"},
      {R"({"daily_usage":{"d":null}})", "invalid type: null, expected struct UsageTotals"},
      {R"({"recent_connections":[null]})", "invalid type: null, expected struct RecentConnection"},
      {R"({"session_history":[["a",1]]})",
       "invalid length 2, expected struct SessionRecord with 8 elements"},
      {R"({"notifications":[[1,"info","t","m"]]})",
       "invalid length 4, expected struct Notification with 6 elements"},
      {R"({"recent_connections":[["p","s","DE"]]})",
       "invalid length 3, expected struct RecentConnection with 4 elements"},
      {R"({"profiles":[["a","n","l","CH","c","e",""]]})",
       "invalid length 7, expected struct StoredProfile with 9 elements"},
      {R"({"profiles":[{"location":"l"}]})", "missing field `id`"},
      {R"({"profiles":[{"id":"a","name":"n","location":"l","country_code":"","city":"","endpoint":"e"}]})",
       "missing field `config`"},
      {R"({"settings":{"auto_connect":true,"auto_connect":false}})",
       "duplicate field `auto_connect`"},
      {R"({"settings":{"schedule_days":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"next_notification_id":-1})", "invalid value: integer `-1`, expected u64"},
  };
  // On a mismatch the parse runs a second time, only to print the full message next to the input.
  for (const Row& row : state_rows) {
    EXPECT_TRUE(failure_of<AppState>(row.text).starts_with(row.message_start))
        << row.text << "\n  gave: " << failure_of<AppState>(row.text);
  }
  // StoredSession is parsed as a top-level value. Its array form needs five elements, so four
  // fails on length.
  EXPECT_TRUE(failure_of<StoredSession>(R"(["t","e","n",7])")
                  .starts_with("invalid length 4, expected struct StoredSession with 5 elements"))
      << failure_of<StoredSession>(R"(["t","e","n",7])");
  EXPECT_TRUE(failure_of<StoredSession>("1").starts_with(
      "invalid type: integer `1`, expected struct StoredSession"))
      << failure_of<StoredSession>("1");
}

}  // namespace
}  // namespace hl
