/*
 * Tests reading and writing the state file on disk. rich_state sets every field; its pretty JSON
 * is checked against pinned golden texts and round-tripped through save_app_state and
 * load_app_state in a temporary folder. LoadingRows writes one file per edge case and checks
 * whether loading keeps the values or falls back to defaults as a whole. Further tests cover a
 * missing file, the .broken copy kept of an unreadable file, how a save orders day keys and drops
 * unknown keys, the modes of created folders and files, and saves that fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"
#include "core/state/state_json.h"
#include "golden.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace stdfs = std::filesystem;
// Used where the file must carry the full unsigned 64-bit range through a write and a read.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

using test::golden;

// The state pinned by golden/app-state.rich.json: every field set, escapes, the u64 maximum,
// negative times, a day key that is no date, usage days inserted out of order.
AppState rich_state() {
  // Every value here is pinned by the golden text, so changing one means changing that file as
  // well.
  AppState state;
  AppSettings& s = state.settings;
  s.auto_connect = true;
  s.connect_on_boot = false;
  s.volume = 0.25;
  s.sound_enabled = false;
  s.dns_leak_protection = true;
  s.base_url = "https://api.example.test/api/v1";
  // The repeated 3 shows that favorites keep duplicates and their order through a save and load.
  s.favorite_servers = {3, kU64Max, 3};
  s.schedule_enabled = true;
  s.schedule_time = "07:05";
  s.schedule_days = 31;
  s.schedule_profile_id = "srv12";
  s.ip_check_enabled = true;
  s.selected_subscription = 42;
  s.subscription_chosen = true;
  // The first profile's strings hold quotes, backslashes, control bytes and non-ASCII text, which
  // the writer must escape and the reader restore byte for byte; the second leaves every text
  // empty and both optional numbers absent.
  state.profiles = {
      {"srv12", "Z\xC3\xBCrich \"Nord\"", "ch1.example.test:1194", "CH", "Z\xC3\xBCrich",
       "ch1.example.test:1194", "client\n\tdev tun\r\n\\path/x \x01\x1f\x7f\xE2\x80\xA8", 23, 12},
      {"srv7", "", "", "", "", "", "", std::nullopt, std::nullopt},
  };
  state.last_connected = "srv12";
  state.connection = {"Harrowlyne",          "srv12", 1741330000,   "openvpn",
                      18446744073709551615u, 0,       "203.0.113.5"};
  // The second record ends before it starts and is kept as written, so the file does not check the
  // order of times.
  state.session_history = {
      {"srv12-1741330000", 1741330000, 1741333600, kU64Max, 0, "Z\xC3\xBCrich", "CH", "openvpn"},
      {"srv7-1741200000", 1741200000, 1741100000, 1024, 2048, "Oslo", "NO", "openvpn"},
  };
  // Inserted out of order, with one key that is no date, so the golden text pins the order in
  // which saved day keys come out.
  state.daily_usage["not-a-day"] = {5, 6};
  state.daily_usage["2025-12-31"] = {0, 0};
  state.daily_usage["2025-03-07"] = {kU64Max, 0};
  state.daily_usage["2025-03-05"] = {1, 2};
  // A negative sync time shows that signed times survive the file.
  state.catalog_synced_at = -42;
  state.notifications = {
      {6, "success", "Connected", "You are connected to Z\xC3\xBCrich.", 1741330001, false},
      {5, "error", "Connection failed", "Line one.\nLine \"two\".\b\f", 1741200000, true},
  };
  state.next_notification_id = 7;
  state.recent_connections = {
      {"srv12", "Z\xC3\xBCrich", "CH", 1741330000},
      {"srv7", "Oslo", "NO", -1},
  };
  return state;
}

// Compares whole texts, so any change to key order, indentation or escaping shows up as a mismatch
// with the golden files.
TEST(StateFile, PrettyFormMatchesGolden) {
  EXPECT_EQ(app_state_to_pretty_json(rich_state()), golden("app-state.rich.json"));
  EXPECT_EQ(app_state_to_pretty_json(default_app_state()), golden("app-state.default.json"));
}

// The saved text must equal the pinned pretty form and load back equal. No .broken copy may
// appear, because the file read cleanly.
TEST(StateFile, RichStateRoundTrips) {
  test::TempDir dir;
  const stdfs::path path = dir / "app-state.json";
  ASSERT_TRUE(save_app_state(path, rich_state()).ok());
  EXPECT_EQ(test::read_file(path), golden("app-state.rich.json"));
  EXPECT_EQ(load_app_state(path), rich_state());
  EXPECT_FALSE(stdfs::exists(dir / "app-state.json.broken"));
}

// Builds the state through the bookkeeping helpers, so every list has been pruned to its bound
// before the save, and checks that the bounded state comes back unchanged.
TEST(StateFile, FullBookkeptStateRoundTrips) {
  test::TempDir dir;
  AppState state;
  for (int i = 0; i < 120; ++i)
    insert_notification(state, "info", "t", "m", i);
  for (int i = 0; i < 70; ++i) {
    push_session_record(state, {"s" + std::to_string(i), i, i + 1, 1, 2, "x", "DE", "openvpn"});
    // Keys run from 2025-01-10 to 2025-01-79; they need only be distinct strings, not real dates.
    add_daily_usage(state, "2025-01-" + std::to_string(10 + i), 3, 4);
  }
  for (int i = 0; i < 5; ++i)
    push_recent_connection(state, {std::to_string(i), "x", "DE", i});
  ASSERT_TRUE(save_app_state(dir / "s.json", state).ok());
  EXPECT_EQ(load_app_state(dir / "s.json"), state);
}

// One row per edge case of reading: the file's text and what the loaded state must be.
TEST(StateFile, LoadingRows) {
  // What a missing or rejected file gives.
  const AppState defaults = default_app_state();
  const AppState empty_object{};  // what "{}" gives: like the defaults but the counter at 1

  struct Row {
    const char* name;
    std::string text;
    std::function<void(const AppState&)> check;
  };
  // The check for rows whose text must be rejected as a whole.
  const auto is_default = [&](const AppState& s) { EXPECT_EQ(s, defaults); };
  // Turns a change to the empty-object state into a check. The expected state is computed once,
  // when the row is built, not on every check.
  const auto with = [&](std::function<void(AppState&)> change) {
    return [expected = [&] {
      AppState s = empty_object;
      change(s);
      return s;
    }()](const AppState& s) { EXPECT_EQ(s, expected); };
  };
  // Five hundred entries, more than the 100 that insert_notification keeps, show that loading does
  // not cut the list.
  std::string many_notifications = R"({"notifications":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) many_notifications += ',';
    many_notifications += R"({"id":)" + std::to_string(i) +
                          R"(,"kind":"info","title":"t","message":"m","created_at":1})";
  }
  many_notifications += "]}";

  // A wrong type, a negative or fractional number where an unsigned integer is wanted, a missing
  // required field, a duplicate key or trailing text rejects the whole file and gives the
  // defaults. Otherwise the object or array form is read onto the empty-object state.
  const Row rows[] = {
      {"empty file", "", is_default},
      {"only null", "null", is_default},
      {"byte-order mark", "\xEF\xBB\xBF{}", is_default},
      {"invalid UTF-8", "{\"last_connected\":\"\xC3\x28\"}", is_default},
      {"invalid UTF-8 in an unknown key's value", "{\"theme\":\"\xFF\"}", is_default},
      {"not JSON", "{\"settings\":", is_default},
      {"empty object", "{}",
       [&](const AppState& s) {
         EXPECT_EQ(s, empty_object);
         // The empty object differs from the defaults in the counter: 1 here, while a missing file
         // gives 0.
         EXPECT_EQ(s.next_notification_id, 1u);
         EXPECT_EQ(s.settings.base_url, kDefaultBaseUrl);
       }},
      {"empty array form", "[]", with([](AppState&) {})},
      {"root array form", R"([{"auto_connect":true},[],"p1"])", with([](AppState& s) {
         // The root array gives settings, profiles and last_connected by position. Settings that
         // are present are read onto AppSettings{}, whose base_url is empty, so they replace
         // empty_object's settings whole.
         s.settings = AppSettings{};
         s.settings.auto_connect = true;
         s.last_connected = "p1";
       })},
      {"root array too long", "[{},[],null,{},[],{},null,[],1,[],0]", is_default},
      {"profiles null", R"({"profiles":null})", is_default},
      {"settings null", R"({"settings":null})", is_default},
      {"connection null", R"({"connection":null})", is_default},
      {"connection empty object", R"({"connection":{}})", with([](AppState&) {})},
      {"connection empty array", R"({"connection":[]})", with([](AppState&) {})},
      {"connection only since", R"({"connection":{"since":-7}})",
       with([](AppState& s) { s.connection.since = -7; })},
      {"connection array form", R"({"connection":["tun0",null,5]})", with([](AppState& s) {
         // Array positions follow the field order, and null leaves a field as it was; here
         // interface and since are set.
         s.connection.interface = "tun0";
         s.connection.since = 5;
       })},
      {"connection array too long", R"({"connection":[null,null,null,null,null,null,null,null]})",
       is_default},
      // Files from before the tunnel-up figures were kept read as they always did.
      {"connection without the tunnel-up figures",
       R"({"connection":{"interface":"tun0","profile_id":"p","since":5,"protocol":"openvpn"}})",
       with([](AppState& s) {
         // The tunnel-up figures left out keep their empty-object values.
         s.connection.interface = "tun0";
         s.connection.profile_id = "p";
         s.connection.since = 5;
         s.connection.protocol = "openvpn";
       })},
      {"connection with the tunnel-up figures",
       R"({"connection":{"since":5,"rx_bytes_at_start":7,"tx_bytes_at_start":9,)"
       R"("baseline_ip":"198.51.100.7"}})",
       with([](AppState& s) {
         s.connection.since = 5;
         s.connection.rx_bytes_at_start = 7;
         s.connection.tx_bytes_at_start = 9;
         s.connection.baseline_ip = "198.51.100.7";
       })},
      {"connection negative figure", R"({"connection":{"rx_bytes_at_start":-1}})", is_default},
      {"session without protocol",
       R"({"session_history":[{"id":"a","started_at":1,"ended_at":2,"rx_bytes":0,"tx_bytes":0,"server":"s","country_code":"DE"}]})",
       is_default},
      {"session array of seven", R"({"session_history":[["a",1,2,0,0,"s","DE"]]})", is_default},
      {"session array of eight", R"({"session_history":[["a",1,2,3,4,"s","DE","openvpn"]]})",
       with([](AppState& s) {
         // A session array needs all eight positions; seven, without protocol, rejects the file,
         // as does an object without protocol.
         s.session_history = {{"a", 1, 2, 3, 4, "s", "DE", "openvpn"}};
       })},
      {"recent connection without at",
       R"({"recent_connections":[{"profile_id":"p","server":"s","country_code":"DE"}]})",
       is_default},
      {"notification without title",
       R"({"notifications":[{"id":1,"kind":"info","message":"m","created_at":1}]})", is_default},
      {"notification without read",
       R"({"notifications":[{"id":1,"kind":"info","title":"t","message":"m","created_at":1}]})",
       with([](AppState& s) {
         // read may be left out and then reads as false, but an explicit null rejects the file.
         s.notifications = {{1, "info", "t", "m", 1, false}};
       })},
      {"notification read null",
       R"({"notifications":[{"id":1,"kind":"info","title":"t","message":"m","created_at":1,"read":null}]})",
       is_default},
      {"usage totals empty", R"({"daily_usage":{"2025-03-07":{}}})", with([](AppState& s) {
         // A totals object with no fields reads as zero for both counts.
         s.daily_usage["2025-03-07"] = {0, 0};
       })},
      {"usage negative", R"({"daily_usage":{"2025-03-07":{"rx_bytes":-1}}})", is_default},
      {"usage day twice keeps the later",
       R"({"daily_usage":{"2025-03-07":{"rx_bytes":1},"2025-03-01":{},"2025-03-07":{"tx_bytes":9}}})",
       with([](AppState& s) {
         // For a day key given twice, the later value wins whole. The first rx is not merged in,
         // which gives {0, 9}.
         s.daily_usage["2025-03-07"] = {0, 9};
         s.daily_usage["2025-03-01"] = {};
       })},
      {"usage as array", R"({"daily_usage":[]})", is_default},
      {"counter negative", R"({"next_notification_id":-1})", is_default},
      {"counter fraction", R"({"next_notification_id":2.5})", is_default},
      {"counter with exponent", R"({"next_notification_id":1e2})", is_default},
      {"counter beyond 64 bits", R"({"next_notification_id":18446744073709551616})", is_default},
      {"counter at the maximum", R"({"next_notification_id":18446744073709551615})",
       with([](AppState& s) { s.next_notification_id = kU64Max; })},
      {"counter zero, as without a file", R"({"next_notification_id":0})", is_default},
      {"sync time as text", R"({"catalog_synced_at":"1741330000"})", is_default},
      {"sync time negative", R"({"catalog_synced_at":-1})",
       with([](AppState& s) { s.catalog_synced_at = -1; })},
      {"last_connected null", R"({"last_connected":null})", with([](AppState&) {})},
      {"unknown key", R"({"theme":{"dark":[1,2,{"x":null}]},"last_connected":"p"})",
       with([](AppState& s) { s.last_connected = "p"; })},
      {"unknown key malformed", R"({"theme":[1,,2]})", is_default},
      {"root key twice", R"({"last_connected":"a","last_connected":"a"})", is_default},
      {"null member twice", R"({"last_connected":null,"last_connected":null})", is_default},
      {"record key twice", R"({"connection":{"since":1,"since":1}})", is_default},
      {"settings key twice", R"({"settings":{"auto_connect":true,"auto_connect":true}})",
       is_default},
      {"text after the root", "{} x", is_default},
      {"second value after the root", "{}{}", is_default},
      {"whitespace after the root", "{}\n\r\n \t", with([](AppState&) {})},
      {"500 notifications", many_notifications,
       [](const AppState& s) { EXPECT_EQ(s.notifications.size(), 500u); }},
      // Settings.
      {"settings empty object", R"({"settings":{}})",
       with([](AppState& s) { s.settings = AppSettings{}; })},
      {"settings empty array", R"({"settings":[]})",
       with([](AppState& s) { s.settings = AppSettings{}; })},
      {"settings without base_url", R"({"settings":{"auto_connect":true}})",
       [](const AppState& s) {
         // A settings object replaces all settings: fields it leaves out take AppSettings{} values
         // (base_url empty, volume 0.7, sound and leak protection on, schedule_days 127), not the
         // defaults'.
         EXPECT_EQ(s.settings.base_url, "");
         EXPECT_TRUE(s.settings.auto_connect);
         EXPECT_EQ(s.settings.volume, 0.7);
         EXPECT_TRUE(s.settings.sound_enabled);
         EXPECT_TRUE(s.settings.dns_leak_protection);
         EXPECT_EQ(s.settings.schedule_days, 127);
       }},
      {"settings array of three", R"({"settings":[true,true,0.5]})", with([](AppState& s) {
         // The three-item form fills auto_connect, connect_on_boot and volume by position and
         // leaves the rest at AppSettings{} values.
         s.settings = AppSettings{};
         s.settings.auto_connect = true;
         s.settings.connect_on_boot = true;
         s.settings.volume = 0.5;
       })},
      {"settings array of sixteen",
       R"({"settings":[false,false,0.7,true,true,"",[],false,null,127,null,null,false,null,false,1]})",
       is_default},
      {"volume integer", R"({"settings":{"volume":1}})", with([](AppState& s) {
         s.settings = AppSettings{};
         s.settings.volume = 1.0;
       })},
      {"volume negative integer", R"({"settings":{"volume":-2}})", with([](AppState& s) {
         // An integer volume is read as a double, and a negative one is kept, with no range check
         // on load.
         s.settings = AppSettings{};
         s.settings.volume = -2.0;
       })},
      {"volume as text", R"({"settings":{"volume":"0.5"}})", is_default},
      {"auto_connect null", R"({"settings":{"auto_connect":null}})", is_default},
      {"auto_connect as 1", R"({"settings":{"auto_connect":1}})", is_default},
      {"schedule_time null", R"({"settings":{"schedule_time":null}})",
       with([](AppState& s) { s.settings = AppSettings{}; })},
      {"schedule_time kept as written", R"({"settings":{"schedule_time":" 7:5"}})",
       with([](AppState& s) {
         // The time is stored exactly as written; normalize_schedule_time is not applied on load.
         s.settings = AppSettings{};
         s.settings.schedule_time = " 7:5";
       })},
      {"schedule_days 255", R"({"settings":{"schedule_days":255}})", with([](AppState& s) {
         // 255 is accepted, while 256, -1 and a fraction reject the file.
         s.settings = AppSettings{};
         s.settings.schedule_days = 255;
       })},
      {"schedule_days 256", R"({"settings":{"schedule_days":256}})", is_default},
      {"schedule_days -1", R"({"settings":{"schedule_days":-1}})", is_default},
      {"schedule_days fraction", R"({"settings":{"schedule_days":1.5}})", is_default},
      {"favorites null", R"({"settings":{"favorite_servers":null}})", is_default},
      {"favorites negative", R"({"settings":{"favorite_servers":[1,-1]}})", is_default},
      {"favorites repeated", R"({"settings":{"favorite_servers":[3,3]}})", with([](AppState& s) {
         s.settings = AppSettings{};
         // Repeated favorites are kept as written.
         s.settings.favorite_servers = {3, 3};
       })},
      {"selected_subscription null", R"({"settings":{"selected_subscription":null}})",
       with([](AppState& s) { s.settings = AppSettings{}; })},
      {"selected_subscription text", R"({"settings":{"selected_subscription":"5"}})", is_default},
      {"settings unknown key", R"({"settings":{"theme":"dark"}})",
       with([](AppState& s) { s.settings = AppSettings{}; })},
      // Profiles.
      {"profile without config",
       R"({"profiles":[{"id":"a","name":"n","location":"l","country_code":"","city":"","endpoint":"e"}]})",
       is_default},
      {"profile with empty config and no optionals",
       R"({"profiles":[{"id":"a","name":"n","location":"l","country_code":"","city":"","endpoint":"e","config":""}]})",
       with([](AppState& s) {
         // An empty config is accepted but a missing one rejects the file; a missing server_id or
         // latency reads as empty.
         s.profiles = {{"a", "n", "l", "", "", "e", "", {}, {}}};
       })},
      {"profile server_id -1",
       R"({"profiles":[{"id":"a","name":"n","location":"l","country_code":"","city":"","endpoint":"e","config":"","server_id":-1}]})",
       is_default},
      {"profile latency 1.5",
       R"({"profiles":[{"id":"a","name":"n","location":"l","country_code":"","city":"","endpoint":"e","config":"","latency_ms":1.5}]})",
       is_default},
      {"profile name null",
       R"({"profiles":[{"id":"a","name":null,"location":"l","country_code":"","city":"","endpoint":"e","config":""}]})",
       is_default},
      {"profile array of eight", R"({"profiles":[["a","n","l","CH","c","e","",null]]})",
       with([](AppState& s) {
         // Profile arrays take eight or nine positions, with the ninth optional; seven or ten
         // reject the file.
         s.profiles = {{"a", "n", "l", "CH", "c", "e", "", {}, {}}};
       })},
      {"profile array of nine", R"({"profiles":[["a","n","l","CH","c","e","",5,6]]})",
       with([](AppState& s) {
         s.profiles = {{"a", "n", "l", "CH", "c", "e", "", 5, 6}};
       })},
      {"profile array of seven", R"({"profiles":[["a","n","l","CH","c","e",""]]})", is_default},
      {"profile array of ten", R"({"profiles":[["a","n","l","CH","c","e","",5,6,7]]})", is_default},
      {"profiles with the same id",
       R"({"profiles":[["a","1","","","","","",null],["a","2","","","","","",null]]})",
       [](const AppState& s) {
         // Profiles sharing an id are both kept, in file order; loading does not merge them.
         ASSERT_EQ(s.profiles.size(), 2u);
         EXPECT_EQ(s.profiles[0].name, "1");
         EXPECT_EQ(s.profiles[1].name, "2");
       }},
  };

  // One path is rewritten for each row, so each load sees only that row's text; SCOPED_TRACE names
  // the row in any failure.
  test::TempDir dir;
  const stdfs::path path = dir / "app-state.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_file(path, row.text);
    row.check(load_app_state(path));
  }
}

// A missing folder gives the defaults with the counter at 0, unlike {} which gives 1. Loading must
// not create the folder.
TEST(StateFile, MissingFileGivesDefaultsWithCounterZero) {
  test::TempDir dir;
  const AppState state = load_app_state(dir / "nothing/app-state.json");
  EXPECT_EQ(state, default_app_state());
  EXPECT_EQ(state.next_notification_id, 0u);
  EXPECT_EQ(state.settings.base_url, kDefaultBaseUrl);
  EXPECT_FALSE(stdfs::exists(dir / "nothing"));
}

// An unreadable file is copied next to itself with the .broken suffix, replacing any earlier copy.
// The original stays in place until a save overwrites it.
TEST(StateFile, UnreadableFileIsKeptOnceBeforeDefaults) {
  test::TempDir dir;
  const stdfs::path path = dir / "app-state.json";
  const stdfs::path broken = dir / "app-state.json.broken";

  test::write_file(path, "{\"settings\":null}");
  EXPECT_EQ(load_app_state(path), default_app_state());
  EXPECT_EQ(test::read_file(broken), "{\"settings\":null}");
  EXPECT_EQ(test::read_file(path), "{\"settings\":null}");  // left alone until the next save

  test::write_file(path, "garbage");  // a later broken file replaces the copy
  EXPECT_EQ(load_app_state(path), default_app_state());
  EXPECT_EQ(test::read_file(broken), "garbage");

  // A readable file, or none at all, leaves the copy as it is.
  test::write_file(path, "{}");
  // {} is readable, so it gives the empty-object state and the copy is untouched.
  EXPECT_EQ(load_app_state(path), AppState{});
  stdfs::remove(path);
  EXPECT_EQ(load_app_state(path), default_app_state());
  EXPECT_EQ(test::read_file(broken), "garbage");

  // A state path that is a folder cannot be read at all: defaults, nothing to keep.
  stdfs::create_directory(dir / "folder.json");
  // A folder at the state path cannot be read, and no copy is made because there is no file text
  // to keep.
  EXPECT_EQ(load_app_state(dir / "folder.json"), default_app_state());
  EXPECT_FALSE(stdfs::exists(dir / "folder.json.broken"));
}

// A save writes only known keys, so theme disappears. Day keys come out in byte order: 2024-12-31,
// then 2025-03-07, then zz.
TEST(StateFile, SaveOrdersDaysAndDropsUnknownKeys) {
  test::TempDir dir;
  const stdfs::path path = dir / "app-state.json";
  test::write_file(path, R"({"theme":1,"daily_usage":{"zz":{"rx_bytes":1},"2025-03-07":{},)"
                         R"("2024-12-31":{"tx_bytes":2}}})");
  ASSERT_TRUE(save_app_state(path, load_app_state(path)).ok());
  const std::string text = test::read_file(path);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  const auto a = text.find("\"2024-12-31\""), b = text.find("\"2025-03-07\""),
             c = text.find("\"zz\"");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The missing tx_bytes for zz was read as 0 and written back, so it reloads as {1, 0}.
  EXPECT_EQ(load_app_state(path).daily_usage.at("zz"), (UsageTotals{1, 0}));
}

// Saving creates the missing folders on the way. The folder holding the file must have mode 0700
// and the file mode 0600.
TEST(StateFile, SaveCreatesPrivateFolderAndFile) {
  test::TempDir dir;
  const stdfs::path path = dir / "home/.local/share/harrowlyne/app-state.json";
  ASSERT_TRUE(save_app_state(path, default_app_state()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(load_app_state(path), default_app_state());
}

// Each path must make the save fail with an I/O error whose display text starts with the I/O
// prefix.
TEST(StateFile, SaveFailures) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  stdfs::create_directories(dir / "folder/inner");
  AppState state = rich_state();
  struct Row {
    const char* name;
    stdfs::path path;
  };
  const Row rows[] = {
      {"parent is a file", dir / "file/app-state.json"},
      {"ancestor is a file", dir / "file/data/app-state.json"},
      {"path is a folder", dir / "folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status = save_app_state(row.path, state);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(display_app_error(status.error()).starts_with("I/O error: "))
        << display_app_error(status.error());
  }
  // The failed saves must have left the file that stood in the way untouched.
  EXPECT_EQ(test::read_file(dir / "file"), "x");
}

}  // namespace
}  // namespace hl
