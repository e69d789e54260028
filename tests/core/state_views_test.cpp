// The compact JSON forms the interface receives, and the settings read from a command argument.

#include <gtest/gtest.h>

#include <limits>

#include "core/state/state_json.h"

namespace hl {
namespace {

// Largest u64, whose 20 digits show that values print as exact integers rather than going through
// a floating type.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(StateViews, ConnectionStatusForms) {
  // A default status still writes every key: optionals as null, counters as 0, protected as false.
  // The exact string comparison also fixes the key order.
  EXPECT_EQ(connection_status_json(ConnectionStatus{}),
            R"({"state":"disconnected","profile_id":null,"interface":null,"since":null,)"
            R"("rx_bytes":0,"tx_bytes":0,"latest_handshake":null,"error":null,"protocol":null,)"
            R"("local_ip":null,"public_ip":null,"public_location":null,"protected":false})");
  // An absent status is the JSON literal null, not an object of nulls.
  EXPECT_EQ(connection_status_json(std::nullopt), "null");

  ConnectionStatus failed;
  failed.state = ConnectionState::Error;
  failed.profile_id = "srv1";
  failed.error = "Connection failed: \"auth\".";
  // The quotes inside the error text come out escaped.
  EXPECT_EQ(connection_status_json(failed),
            R"({"state":"error","profile_id":"srv1","interface":null,"since":null,)"
            R"("rx_bytes":0,"tx_bytes":0,"latest_handshake":null,)"
            R"("error":"Connection failed: \"auth\".","protocol":null,"local_ip":null,)"
            R"("public_ip":null,"public_location":null,"protected":false})");

  // This is a positional initializer in the same order as the JSON keys below. since is -5, to
  // check that it prints signed. The two counters hold the u64 maximum and 2^63, one past the i64
  // maximum, so neither may be read as signed. The two nullopts are latest_handshake and error.
  const ConnectionStatus up{ConnectionState::Connected,
                            "srv1",
                            "Harrowlyne",
                            -5,
                            kU64Max,
                            9223372036854775808ull,
                            std::nullopt,
                            std::nullopt,
                            "openvpn",
                            "10.8.0.2",
                            "203.0.113.9",
                            "Z\xC3\xBCrich, CH",
                            true};
  // The location's UTF-8 bytes pass through unescaped. That piece of the expected text is an
  // ordinary literal because a raw literal would keep the \x escapes as text.
  EXPECT_EQ(connection_status_json(std::optional(up)),
            R"({"state":"connected","profile_id":"srv1","interface":"Harrowlyne","since":-5,)"
            R"("rx_bytes":18446744073709551615,"tx_bytes":9223372036854775808,)"
            R"("latest_handshake":null,"error":null,"protocol":"openvpn","local_ip":"10.8.0.2",)"
            "\"public_ip\":\"203.0.113.9\",\"public_location\":\"Z\xC3\xBCrich, CH\","
            R"("protected":true})");
}

TEST(StateViews, StateNames) {
  // Each enum value maps to a lowercase name. The prefix check also fixes state as the first key,
  // followed directly by profile_id.
  const std::pair<ConnectionState, const char*> rows[] = {
      {ConnectionState::Disconnected, "disconnected"},
      {ConnectionState::Connecting, "connecting"},
      {ConnectionState::Connected, "connected"},
      {ConnectionState::Disconnecting, "disconnecting"},
      {ConnectionState::Error, "error"},
  };
  for (const auto& [state, name] : rows) {
    ConnectionStatus status;
    status.state = state;
    EXPECT_TRUE(connection_status_json(status).starts_with(std::string("{\"state\":\"") + name +
                                                           "\",\"profile_id\":"))
        << name;
  }
}

TEST(StateViews, HistoryUsageAndListForms) {
  const SessionRecord record{"srv1-100", 100, 190, 5, 6, "Oslo", "NO", "openvpn"};
  // The expected seconds value, 90, equals ended_at minus started_at for this record (190 − 100).
  // The other fields are copied from the record.
  const std::vector<SessionHistoryEntry> history{session_history_entry(record)};
  EXPECT_EQ(json::to_string(history),
            R"([{"id":"srv1-100","started_at":100,"ended_at":190,"seconds":90,"rx_bytes":5,)"
            R"("tx_bytes":6,"server":"Oslo","country_code":"NO","protocol":"openvpn"}])");

  // The four fields print in order, and month_bytes carries the u64 maximum unchanged.
  EXPECT_EQ(json::to_string(UsageSummary{1, 2, kU64Max, 0}),
            R"({"today_bytes":1,"week_bytes":2,"month_bytes":18446744073709551615,)"
            R"("connection_count":0})");

  // The newline in the message is written as the two-character escape, and the negative created_at
  // stays signed.
  const std::vector<Notification> notifications{{3, "info", "T", "M\n", -1, true}};
  EXPECT_EQ(json::to_string(notifications),
            R"([{"id":3,"kind":"info","title":"T","message":"M\n","created_at":-1,"read":true}])");

  const std::vector<RecentConnection> recent{{"p", "s", "DE", 7}, {"q", "t", "FR", 8}};
  EXPECT_EQ(json::to_string(recent),
            R"([{"profile_id":"p","server":"s","country_code":"DE","at":7},)"
            R"({"profile_id":"q","server":"t","country_code":"FR","at":8}])");

  // The {} in the eighth position leaves latency_ms empty, written as null. The empty config stays
  // an empty string rather than becoming null.
  const std::vector<StoredProfile> profiles{
      {"srv1", "Oslo", "e:1", "NO", "Oslo", "e:1", "", {}, 1}};
  EXPECT_EQ(json::to_string(profiles),
            R"([{"id":"srv1","name":"Oslo","location":"e:1","country_code":"NO","city":"Oslo",)"
            R"("endpoint":"e:1","config":"","latency_ms":null,"server_id":1}])");

  // Empty lists of every kind print as [] rather than null.
  EXPECT_EQ(json::to_string(std::vector<SessionHistoryEntry>{}), "[]");
  EXPECT_EQ(json::to_string(std::vector<Notification>{}), "[]");
  EXPECT_EQ(json::to_string(std::vector<RecentConnection>{}), "[]");
  EXPECT_EQ(json::to_string(std::vector<StoredProfile>{}), "[]");
}

TEST(StateViews, SettingsCompactFormMatchesPrettyKeys) {
  AppSettings settings;
  settings.volume = 1;
  settings.favorite_servers = {3, 3};
  // volume prints as 1.0 because it is a floating value. favorite_servers keeps its duplicate
  // entry.
  const std::string compact = json::to_string(settings);
  EXPECT_EQ(compact,
            R"({"auto_connect":false,"connect_on_boot":false,"volume":1.0,"sound_enabled":true,)"
            R"("dns_leak_protection":true,"base_url":"","favorite_servers":[3,3],)"
            R"("schedule_enabled":false,"schedule_time":null,"schedule_days":127,)"
            R"("schedule_profile_id":null,"last_schedule_fire":null,"ip_check_enabled":false,)"
            R"("selected_subscription":null,"subscription_chosen":false})");
  // The pretty form is the same value: removing its layout whitespace gives the compact text.
  std::string pretty = json::to_pretty_string(settings);
  // Erasing every space also strips spaces inside string values. That is harmless here only
  // because no string in these settings contains one.
  std::erase(pretty, '\n');
  std::erase(pretty, ' ');
  EXPECT_EQ(pretty, compact);
}

// The save_settings argument arrives as a parsed value tree.
TEST(StateViews, SettingsFromCommandArgument) {
  // The text is parsed into an nlohmann::json tree first and then converted, the same path the
  // command argument takes.
  const auto read = [](const char* text) {
    return json::from_value<AppSettings>(nlohmann::json::parse(text));
  };
  // An empty object gives exactly the defaults, so every field can be omitted.
  auto empty = read("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, AppSettings{});
  // The array form fills fields by position from the start: here auto_connect, connect_on_boot and
  // volume. All later fields keep their defaults, such as schedule_days 127.
  auto array = read("[true, true, 0.5]");
  ASSERT_TRUE(array.ok());
  EXPECT_TRUE(array->auto_connect && array->connect_on_boot);
  EXPECT_EQ(array->volume, 0.5);
  EXPECT_EQ(array->schedule_days, 127);
  // Unknown keys such as theme are ignored, a missing base_url defaults to empty text, and the
  // integer 1 is accepted for the floating volume.
  auto no_base_url = read(R"({"volume":1,"theme":"dark"})");
  ASSERT_TRUE(no_base_url.ok());
  EXPECT_EQ(no_base_url->base_url, "");
  EXPECT_EQ(no_base_url->volume, 1.0);

  // Sixteen elements, one more than the fifteen keys of the compact form above, is refused with a
  // length error.
  auto too_long =
      read(R"([false,false,0.7,true,true,"",[],false,null,127,null,null,false,null,false,1])");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().text(), "invalid length 16, expected fewer elements in array");

  // Any top-level value that is neither an object nor an array fails with a message naming struct
  // AppSettings.
  for (const char* bad : {"null", "\"x\"", "1", "true"}) {
    auto result = read(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_NE(result.error().text().find("struct AppSettings"), std::string::npos)
        << result.error().text();
  }
  // These fail on a single field: a quoted number for volume, null for a bool and for a list, and
  // 256, which overflows the u8 schedule_days.
  for (const char* bad : {R"({"volume":"0.5"})", R"({"auto_connect":null})",
                          R"({"schedule_days":256})", R"({"favorite_servers":null})"}) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace hl
