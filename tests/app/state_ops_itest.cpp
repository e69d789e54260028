// The shared state operations against a real state file, a virtual clock and the fake service.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/state_ops.h"
#include "core/state/session_file.h"
#include "core/state/state_file.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

class StateOps : public ::testing::Test {
 protected:
  void SetUp() override { build("https://h.example/api/v1"); }

  void build(const std::string& base_url) {
    // Removes any earlier state file before writing, so a second build (as ServiceOps does) starts
    // from a file holding only the chosen base URL.
    std::filesystem::remove(dir_ / "app-state.json");
    test::write_file(dir_ / "app-state.json", R"({"settings":{"base_url":")" + base_url + R"("}})");
    // The context keeps a reference to clock_, which is how tests move wall and monotonic time
    // under the operations they call.
    auto built = new_app_context(dir_.path(), kDefaultBaseUrl, probes_, clock_);
    // An ASSERT in a helper returns from build only, so a failure here is reported but the test
    // body still runs.
    ASSERT_TRUE(built.ok()) << debug_app_error(built.error());
    ctx_ = std::move(built).value();
  }
  // Raw text lets tests prove that no save happened at all; on_disk parses the same file for
  // field-by-field comparison.
  std::string state_text() const { return test::read_file(dir_ / "app-state.json"); }
  AppState on_disk() const { return load_app_state(dir_ / "app-state.json"); }
  // Makes every later save fail: the state file's place is taken by a folder with content.
  void break_saves() {
    std::filesystem::remove(dir_ / "app-state.json");
    // A non-empty folder where the file was cannot be replaced or removed by a plain file write,
    // so every save from here on reports an error.
    std::filesystem::create_directories(dir_ / "app-state.json" / "x");
  }

  test::TempDir dir_;
  // Wall time starts at 1'750'000'000; the notification test expects created_at to equal exactly
  // this value.
  test::FakeClock clock_{1'750'000'000};
  NoEngineProbes probes_;
  AppContext ctx_;
};

// --- notifications and plain reads -------------------------------------------------------------

TEST_F(StateOps, NotificationsAreSavedAndWipedKeepingTheCounter) {
  Notification first = push_notification(ctx_, "info", "Hello", "First.");
  Notification second = push_notification(ctx_, "error", "Oops", "Second.");
  // Ids come from a counter in the state, so consecutive pushes differ by one.
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(second.created_at, 1'750'000'000);
  EXPECT_FALSE(second.read);
  AppState disk = on_disk();
  ASSERT_EQ(disk.notifications.size(), 2u);
  // The newest notification is first in the list.
  EXPECT_EQ(disk.notifications.front(), second);

  // wipe_notifications returns the list left afterwards, which is empty.
  EXPECT_TRUE(wipe_notifications(ctx_).empty());
  disk = on_disk();
  EXPECT_TRUE(disk.notifications.empty());
  // The counter survives the wipe, so ids handed out before it are never reused.
  EXPECT_EQ(disk.next_notification_id, second.id + 1);
}

TEST_F(StateOps, FailedSavesOfBestEffortOperationsKeepTheChangeInMemory) {
  // push_notification is best-effort: it returns its notification even though the save fails.
  break_saves();
  Notification n = push_notification(ctx_, "info", "t", "m");
  EXPECT_EQ(ctx_->state.lock()->notifications.front(), n);
  // No thread is left queued on the state lock, so the failed save still released it.
  EXPECT_EQ(ctx_->state.mutex().queue_length(), 0u);
}

// --- update_settings ---------------------------------------------------------------------------

TEST_F(StateOps, UpdateSettingsChecksInOrder) {
  // One row per check; error holds the exact invalid_input message, or none when the change is
  // accepted.
  struct Row {
    const char* name;
    std::function<void(AppSettings&)> change;
    std::optional<std::string> error;  // none: accepted
  };
  // Rows run in order against the live state, so an accepted row's change carries into the rows
  // after it. For example, after "days 127" every later row starts with 127 days unless it sets
  // days again. The paired rows pin the order of checks: time format, then enabled without a time,
  // then days, then base URL. The last three show that blanks and slashes alone count as empty,
  // while stray slashes do not rescue a refused scheme.
  const std::vector<Row> rows = {
      {"days 0, schedule off, no time",
       [](AppSettings& s) {
         // Days 0 is refused even with the schedule off and no time set.
         s.schedule_enabled = false;
         s.schedule_time.reset();
         s.schedule_days = 0;
       },
       "Pick at least one day for the schedule."},
      {"days 127, schedule off", [](AppSettings& s) { s.schedule_days = 127; }, std::nullopt},
      {"days 128", [](AppSettings& s) { s.schedule_days = 128; },
       "Pick at least one day for the schedule."},
      {"bad time before enabled-without-time and bad days",
       [](AppSettings& s) {
         s.schedule_enabled = true;
         // 24:00 is out of range; its message wins even though days 0 would also be refused.
         s.schedule_time = "24:00";
         s.schedule_days = 0;
       },
       "Schedule time must be HH:MM."},
      {"enabled without a time before bad days",
       [](AppSettings& s) {
         s.schedule_enabled = true;
         s.schedule_time.reset();
         s.schedule_days = 0;
       },
       "Pick a time before enabling the schedule."},
      {"bad days before a bad base URL",
       [](AppSettings& s) {
         // Both days and URL are bad; only the days message comes back.
         s.schedule_days = 0;
         s.base_url = "ftp://x";
       },
       "Pick at least one day for the schedule."},
      {"base URL by the client's rules: scheme",
       [](AppSettings& s) { s.base_url = "http://h.example/api/v1"; },
       "API base URL must start with https://"},
      {"base URL by the client's rules: path",
       [](AppSettings& s) { s.base_url = "https://h.example/"; },
       "API base URL must point at /api/v1"},
      {"loopback http is fine", [](AppSettings& s) { s.base_url = "http://127.0.0.1:9/api/v1"; },
       std::nullopt},
      // A record without a base URL carries the empty text; the next start puts the default in.
      {"empty base URL", [](AppSettings& s) { s.base_url = ""; }, std::nullopt},
      {"blanks and slashes only", [](AppSettings& s) { s.base_url = " // "; }, std::nullopt},
      {"slashes after a refused URL", [](AppSettings& s) { s.base_url = "ftp://x//"; },
       "API base URL must start with https://"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh snapshot per row, because earlier accepted rows have changed the state.
    const AppState before = *ctx_->state.lock();
    AppSettings wanted = before.settings;
    row.change(wanted);
    auto result = update_settings(ctx_, wanted);
    if (row.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), AppError::invalid_input(*row.error));
      // A refused change must leave the in-memory state exactly as it was.
      EXPECT_EQ(*ctx_->state.lock(), before);
    } else {
      ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
      EXPECT_EQ(*result, wanted);
      // Accepted settings reach the file exactly as passed, so none of these rows is normalised.
      EXPECT_EQ(on_disk().settings, wanted);
    }
  }
}

TEST_F(StateOps, UpdateSettingsNormalisesTheTimeAndKeepsTheStoredLastFire) {
  // Written straight into memory, so the stored value can only come from the state and not from
  // the caller.
  ctx_->state.lock()->settings.last_schedule_fire = "2026-01-05 07:05";
  AppSettings wanted = read_settings(ctx_);
  wanted.schedule_enabled = true;
  wanted.schedule_time = " 7:5 ";
  wanted.last_schedule_fire = "1999-01-01 00:00";
  wanted.base_url = "https://h.example/api/v1/";  // stored as given; normalised at the next start
  auto stored = update_settings(ctx_, wanted);
  ASSERT_TRUE(stored.ok());
  // " 7:5 " is trimmed and each part zero-padded, giving "07:05".
  EXPECT_EQ(stored->schedule_time, "07:05");
  // The caller's "1999-01-01 00:00" is ignored; last_schedule_fire keeps what the state already
  // held.
  EXPECT_EQ(stored->last_schedule_fire, "2026-01-05 07:05");
  EXPECT_EQ(stored->base_url, "https://h.example/api/v1/");
  EXPECT_EQ(on_disk().settings, *stored);

  wanted.last_schedule_fire.reset();  // nor can it be cleared
  stored = update_settings(ctx_, wanted);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->last_schedule_fire, "2026-01-05 07:05");
}

// Unlike the best-effort notification push, update_settings returns the save error. The change
// still stands in memory.
TEST_F(StateOps, UpdateSettingsReturnsAFailedSaveWithTheChangeInMemory) {
  break_saves();
  AppSettings wanted = read_settings(ctx_);
  wanted.volume = 0.25;
  auto result = update_settings(ctx_, wanted);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_settings(ctx_).volume, 0.25);
}

TEST_F(StateOps, ConcurrentSettingChangesAreNeverLost) {
  // 4 threads times 10 changes gives 40 pushes. Ids t*1000+i are all distinct because i stays
  // below 10.
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // change_settings applies the lambda to the current settings. If reading, changing and
        // saving were not one step under the lock, concurrent pushes would overwrite each other.
        auto r = change_settings(ctx_, [&](AppSettings& s) {
          s.favorite_servers.push_back(static_cast<std::uint64_t>(t * 1000 + i));
        });
        // An ASSERT inside the thread lambda only leaves that lambda; the test reports the failure
        // and goes on.
        ASSERT_TRUE(r.ok());
      }
    });
  }
  for (auto& th : threads)
    th.join();
  auto favorites = read_settings(ctx_).favorite_servers;
  // 40 distinct ids in the final list means no push was lost.
  EXPECT_EQ(std::set<std::uint64_t>(favorites.begin(), favorites.end()).size(),
            static_cast<std::size_t>(kThreads * kEach));
  // The file holds the same order as memory, so the last save written was made after the last
  // change.
  EXPECT_EQ(on_disk().settings.favorite_servers, favorites);
}

// --- record_session_usage ----------------------------------------------------------------------

class ScopedTimeZone {
 public:
  // Setting TZ and calling tzset makes localtime use the given zone until the destructor runs.
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores or removes TZ, then calls tzset again so later tests see the original zone.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Builds a Connected status with the given profile, start and byte counts. The protocol defaults
// to "openvpn" unless a test passes another value or none.
ConnectionStatus ending(std::optional<std::string> profile, std::optional<std::int64_t> since,
                        std::uint64_t rx, std::uint64_t tx,
                        std::optional<std::string> protocol = "openvpn") {
  ConnectionStatus s;
  s.state = ConnectionState::Connected;
  s.profile_id = std::move(profile);
  s.since = since;
  s.rx_bytes = rx;
  s.tx_bytes = tx;
  s.protocol = std::move(protocol);
  return s;
}

TEST_F(StateOps, RecordSessionUsageMakesNoRecordWithoutASession) {
  const std::int64_t now = clock_.now_unix();
  // Kept as text so the final check can prove the file was never rewritten.
  const std::string before = state_text();
  // Each status lacks exactly one of profile, start or traffic. Each must be dropped with no
  // record and no save.
  const std::vector<ConnectionStatus> rows = {
      ending(std::nullopt, now - 60, 10, 10),  // no profile
      ending("p1", std::nullopt, 10, 10),      // no start
      ending("p1", now - 60, 0, 0),            // no traffic
  };
  for (const auto& status : rows)
    record_session_usage(ctx_, status, nullptr);
  EXPECT_TRUE(ctx_->state.lock()->session_history.empty());
  EXPECT_EQ(state_text(), before);
}

TEST_F(StateOps, RecordSessionUsageCountsASessionAcrossMidnightOnItsStartDay) {
  ScopedTimeZone tz("XYZ-2");  // UTC+2 all year: local midnight is 22:00 UTC
  // 2026-03-07 23:30 local = 21:30 UTC; it ends at 00:30 local on the 8th.
  const std::int64_t since = 1'772'919'000;
  // The session ends one hour after its start, at 00:30 local on the next day.
  clock_.set_unix(since + 3600);
  StoredProfile profile;
  profile.id = "de-fra";
  profile.name = "Frankfurt #1";
  // An empty city falls back to the profile's name, as the expected server "Frankfurt #1" shows.
  profile.city = "";
  profile.country_code = "DE";

  // The status carries no protocol, yet the record below stores "openvpn".
  record_session_usage(ctx_, ending("de-fra", since, 1000, 24, std::nullopt), &profile);
  // With no profile the server is "VPN", the country code is empty and the protocol comes from the
  // status.
  record_session_usage(ctx_, ending("nl-ams", since + 60, 1, 2), nullptr);

  AppState disk = on_disk();
  ASSERT_EQ(disk.session_history.size(), 2u);
  // The later-started, later-recorded session is at index 0: history is newest first.
  const SessionRecord& anon = disk.session_history[0];
  // The record id is the profile id, a dash, and the start in unix seconds.
  EXPECT_EQ(anon.id, "nl-ams-" + std::to_string(since + 60));
  EXPECT_EQ(anon.server, "VPN");
  EXPECT_EQ(anon.country_code, "");
  EXPECT_EQ(anon.protocol, "openvpn");
  const SessionRecord& named = disk.session_history[1];
  EXPECT_EQ(named, (SessionRecord{"de-fra-1772919000", since, since + 3600, 1000, 24,
                                  "Frankfurt #1", "DE", "openvpn"}));
  ASSERT_EQ(disk.daily_usage.size(), 1u);
  // Both sessions start on the 7th local time, so both land under that day even though the first
  // ends on the 8th. Their totals add up: rx 1000+1=1001, tx 24+2=26.
  EXPECT_EQ(disk.daily_usage.begin()->first, "2026-03-07");
  EXPECT_EQ(disk.daily_usage.begin()->second, (UsageTotals{1001, 26}));
}

// How long a session ran comes from the monotonic clock where its tunnel's start is known there,
// else from the wall clock but never below nothing: a wall clock set back or forward during the
// session loses no session and no usage, and makes no session longer or shorter than it was.
TEST_F(StateOps, RecordSessionUsageKeepsTheSessionWhateverTheWallClockDid) {
  struct Row {
    const char* name;
    bool start_known;  // the tunnel came up in this run
    // Seconds the wall clock is shifted after the session's 60 seconds have passed.
    std::int64_t wall_moved;
    std::int64_t expected_length;
  };
  // Worked numbers: with a known start, the monotonic clock gives 60 whatever the wall did. With
  // no known start, the wall gives 60-600=-540, clamped to 0, or 60+600=660.
  const Row rows[] = {
      {"set back 10 minutes", true, -600, 60},
      {"set forward a day", true, 86'400, 60},
      {"set back, start unknown", false, -600, 0},
      {"set forward, start unknown", false, 600, 660},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared per row so each row finds exactly its own record and day.
    ctx_->state.lock()->session_history.clear();
    ctx_->state.lock()->daily_usage.clear();
    const std::int64_t since = clock_.now_unix();
    *ctx_->tunnel_start_counters.lock() =
        row.start_known
            ? std::optional(TunnelStartCounters{"p1", since, 0, 0, clock_.now_monotonic()})
            : std::nullopt;
    // advance moves both clocks by 60 seconds; the 660 row depends on the wall moving too.
    // set_unix then shifts only the wall.
    clock_.advance(std::chrono::seconds(60));
    clock_.set_unix(clock_.now_unix() + row.wall_moved);

    record_session_usage(ctx_, ending("p1", since, 300, 200), nullptr);
    const AppState disk = on_disk();
    ASSERT_EQ(disk.session_history.size(), 1u);
    // The start stays the status's since in every row; only ended_at depends on the clocks.
    EXPECT_EQ(disk.session_history[0].started_at, since);
    EXPECT_EQ(disk.session_history[0].ended_at, since + row.expected_length);
    EXPECT_EQ(disk.session_history[0].rx_bytes, 300u);
    ASSERT_EQ(disk.daily_usage.size(), 1u);
    EXPECT_EQ(disk.daily_usage.begin()->second, (UsageTotals{300, 200}));
    // Puts the wall back to an hour past this row's start, undoing a backwards shift, so the next
    // row's since is later.
    clock_.set_unix(since + 3600);
  }
}

TEST_F(StateOps, RecordSessionUsagePrefersTheCity) {
  StoredProfile profile;
  profile.name = "Amsterdam #2";
  profile.city = "Amsterdam";
  profile.country_code = "NL";
  // A start one second ago with 5 bytes received is enough to make a record.
  record_session_usage(ctx_, ending("nl", clock_.now_unix() - 1, 5, 0, "udp"), &profile);
  auto history = ctx_->state.lock()->session_history;
  ASSERT_EQ(history.size(), 1u);
  // With both set, the city "Amsterdam" is used as the server rather than the profile name.
  EXPECT_EQ(history[0].server, "Amsterdam");
  EXPECT_EQ(history[0].protocol, "udp");
}

// --- sessions (D9) -----------------------------------------------------------------------------

api::AuthData auth(std::string token, std::optional<std::string> name) {
  // Sign-in data with a fixed customer id and email; only the token and the display name vary.
  api::AuthData a;
  a.token.access_token = std::move(token);
  a.customer.id = 42;
  a.customer.email = "user@example.com";
  a.customer.name = std::move(name);
  return a;
}

// Reads the client's token under the api lock.
std::optional<std::string> token_of(const AppContext& ctx) {
  return ctx->api.lock()->token;
}

TEST_F(StateOps, StoreSessionRecordsTheClientsBaseUrl) {
  struct Row {
    std::optional<std::string> name;
    std::string stored_name;
  };
  // A name that is blank after trimming Unicode blanks such as U+2003 falls back to the email. Any
  // other name is stored as given, untrimmed.
  const std::vector<Row> rows = {
      {"Ann Example", "Ann Example"},
      {" Ann ", " Ann "},  // kept untrimmed
      {"  \u2003", "user@example.com"},
      {std::nullopt, "user@example.com"},
  };
  for (const auto& row : rows) {
    // Each row overwrites session.json, and the stored record matches the one returned.
    auto stored = store_session(ctx_, auth("tok-1", row.name));
    ASSERT_TRUE(stored.ok());
    StoredSession expected{"tok-1", "user@example.com", row.stored_name, 42,
                           "https://h.example/api/v1"};
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(read_session_file(dir_ / "session.json"), expected);
  }
  EXPECT_EQ(token_of(ctx_), std::nullopt);  // the sign-in commands set it themselves
}

TEST_F(StateOps, RestoreSessionAdoptsOnlyATokenOfTheClientsService) {
  struct Row {
    const char* name;
    // Rows differ by whether the file's base URL matches the client's, and by whether a token was
    // already live.
    std::optional<std::string> file_base_url;  // none: no file
    std::optional<std::string> token_before;
    bool restored;
    std::optional<std::string> token_after;
  };
  const std::vector<Row> rows = {
      {"same service", "https://h.example/api/v1", std::nullopt, true, "stored"},
      {"other service", "https://evil.example/api/v1", std::nullopt, false, std::nullopt},
      {"other service keeps a token", "https://evil.example/api/v1", "live", false, "live"},
      {"no file keeps a token", std::nullopt, "live", false, "live"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removed each row so the "no file" row really finds none.
    std::filesystem::remove(dir_ / "session.json");
    if (row.file_base_url) {
      ASSERT_TRUE(
          write_session_file(dir_ / "session.json", {"stored", "a@b.c", "A", 1, *row.file_base_url})
              .ok());
    }
    // A live token before the call shows that a refused restore leaves the current token alone.
    ctx_->api.lock()->token = row.token_before;
    auto restored = restore_session(ctx_);
    EXPECT_EQ(restored.has_value(), row.restored);
    EXPECT_EQ(token_of(ctx_), row.token_after);
  }
  // A file that is not valid JSON restores nothing rather than failing the call.
  test::write_file(dir_ / "session.json", "{not json");
  EXPECT_EQ(restore_session(ctx_), std::nullopt);
}

TEST_F(StateOps, ClearStoredSessionRemovesTheFileThenTheToken) {
  ASSERT_TRUE(store_session(ctx_, auth("tok", "N")).ok());
  ctx_->api.lock()->token = "tok";
  // The file goes first; the token is cleared only once the file is gone.
  EXPECT_TRUE(clear_stored_session(ctx_).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "session.json"));
  EXPECT_EQ(token_of(ctx_), std::nullopt);

  ctx_->api.lock()->token = "tok";
  // A missing file counts as removed, and the token is cleared as well.
  EXPECT_TRUE(clear_stored_session(ctx_).ok());  // no file: removed already
  EXPECT_EQ(token_of(ctx_), std::nullopt);

  ctx_->api.lock()->token = "tok";
  // A non-empty folder at the session path makes removal fail. The Io error is returned and the
  // token stays.
  std::filesystem::create_directories(dir_ / "session.json" / "x");
  auto failed = clear_stored_session(ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(token_of(ctx_), "tok");
}

// --- catalogue and subscriptions against the fake service --------------------------------------

class ServiceOps : public StateOps {
 protected:
  // Replaces StateOps::SetUp entirely. It starts the fake service with demo data, builds the
  // context against that service's URL, and signs in as the demo account so requests are
  // authenticated.
  void SetUp() override {
    test::FakeServiceOptions options;
    options.seed = test::demo_seed();
    service_ = std::make_unique<test::FakeService>(std::move(options));
    ASSERT_TRUE(service_->running());
    build(service_->base_url());
    ctx_->api.lock()->token = service_->issue_token("demo@example.com");
  }
  // The client's idle connection goes first, or the service waits for it to time out.
  void TearDown() override { ctx_.reset(); }
  // Nothing queued on the api lock shows that the operation released it on every path, including
  // failures.
  bool api_lock_free() { return ctx_->api.mutex().queue_length() == 0; }

  std::unique_ptr<test::FakeService> service_;
};

// Fake location whose city and host are derived from its id; every location is in DE.
test::FakeLocation location(std::string id, std::vector<test::FakeNode> nodes) {
  test::FakeLocation l;
  l.id = id;
  l.city = "City " + id;
  l.country_code = "DE";
  l.host = id + ".vpn.example";
  l.nodes = std::move(nodes);
  return l;
}

TEST_F(ServiceOps, SyncServerCatalogStoresProfilesCacheAndTime) {
  // Location b has no node, so it yields no profile: the count is 2 while the cache keeps all 3
  // locations.
  service_->set_locations({
      location("a", {test::FakeNode{"openvpn", 11, "a1.vpn.example"}}),
      location("b", {}),  // no node: no profile
      location("c", {test::FakeNode{"openvpn", 31, "c1.vpn.example"}}),
  });
  clock_.set_unix(1'760'000'000);
  auto count = sync_server_catalog(ctx_);
  ASSERT_TRUE(count.ok()) << debug_app_error(count.error());
  EXPECT_EQ(*count, 2u);
  AppState disk = on_disk();
  ASSERT_EQ(disk.profiles.size(), 2u);
  // Profiles follow the service's order, one per node, with the node's server id.
  EXPECT_EQ(disk.profiles[0].server_id, 11u);
  EXPECT_EQ(disk.profiles[1].server_id, 31u);
  EXPECT_EQ(disk.catalog_synced_at, 1'760'000'000);
  auto cache = ctx_->server_cache.snapshot();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->locations.size(), 3u);
  // catalog_synced_at uses wall time, while the cache's fetched_at uses the monotonic clock.
  EXPECT_EQ(cache->fetched_at, clock_.now_monotonic());
  EXPECT_TRUE(api_lock_free());
}

TEST_F(ServiceOps, SyncServerCatalogFailuresChangeNothing) {
  const AppState before = *ctx_->state.lock();
  const std::string file_before = state_text();

  // An HTTP 500 with a message maps to an api error carrying both the status and the text.
  service_->script({"GET", "/servers", 500, R"({"message":"boom"})"});
  auto failed = sync_server_catalog(ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), AppError::api(500, "boom"));

  // A catalog whose locations all lack nodes is refused as invalid input.
  service_->set_locations({location("b", {})});
  auto empty = sync_server_catalog(ctx_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(),
            AppError::invalid_input("The server catalog returned no usable locations."));

  service_->script({"GET", "/servers", 200, R"({"data":[{"id":7}]})"});  // id must be text
  auto undecodable = sync_server_catalog(ctx_);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().kind(), ErrorKind::Decode);

  EXPECT_TRUE(api_lock_free());
  // None of the three failures touched memory, the file or the server cache.
  EXPECT_EQ(*ctx_->state.lock(), before);
  EXPECT_EQ(state_text(), file_before);
  EXPECT_FALSE(ctx_->server_cache.snapshot().has_value());
}

TEST_F(ServiceOps, SyncServerCatalogFirstSaveFailureIsReturnedAndStopsThere) {
  service_->set_locations({location("a", {test::FakeNode{"openvpn", 11, "a1.vpn.example"}})});
  break_saves();
  auto failed = sync_server_catalog(ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  // The profiles were already replaced in memory when the save failed. The sync time and the cache
  // stay unset, so nothing after the failed save ran.
  EXPECT_EQ(ctx_->state.lock()->profiles.size(), 1u);  // replaced in memory
  EXPECT_EQ(ctx_->state.lock()->catalog_synced_at, std::nullopt);
  EXPECT_FALSE(ctx_->server_cache.snapshot().has_value());
}

TEST_F(ServiceOps, FetchSubscriptionsGivesSummaryRowsInOrder) {
  auto rows = fetch_subscriptions(ctx_);
  ASSERT_TRUE(rows.ok()) << debug_app_error(rows.error());
  auto account = service_->account("demo@example.com");
  ASSERT_TRUE(account);
  // One summary row per subscription, in the service's order.
  ASSERT_EQ(rows->size(), account->subscriptions.size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].id, account->subscriptions[i].id);
  }
  auto request = service_->last_request();
  ASSERT_TRUE(request);
  // The request asks for one page of at most 50 subscriptions.
  EXPECT_EQ(request->path, "/subscriptions?per_page=50");
  EXPECT_TRUE(api_lock_free());
}

TEST_F(ServiceOps, FetchSubscriptionsFailuresLeaveTheLockFree) {
  const std::string file_before = state_text();
  // A token the service does not know gives the unauthenticated error.
  ctx_->api.lock()->token = "not-a-token";
  auto unauth = fetch_subscriptions(ctx_);
  ASSERT_FALSE(unauth.ok());
  EXPECT_EQ(unauth.error(), AppError::unauthenticated());

  ctx_->api.lock()->token = service_->issue_token("demo@example.com");
  // data must be a list; an object decodes as an error.
  service_->script({"GET", "/subscriptions", 200, R"({"data":{"not":"a list"}})"});
  auto undecodable = fetch_subscriptions(ctx_);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().kind(), ErrorKind::Decode);

  // A body cut off mid-array must fail. The test checks only that it fails, not which error kind
  // results.
  service_->script({"GET",
                    "/subscriptions",
                    200,
                    R"({"data":[)",
                    "application/json",
                    {},
                    std::chrono::milliseconds(0),
                    3});
  auto cut = fetch_subscriptions(ctx_);
  ASSERT_FALSE(cut.ok());

  EXPECT_TRUE(api_lock_free());
  // Fetching subscriptions never writes the state file, on success or on failure.
  EXPECT_EQ(state_text(), file_before);
}

}  // namespace
}  // namespace hl
