// The weekly schedule against the fake service and the scripted engine, in virtual time (UTC):
// when it fires, once per minute also across a restart or a clock set back, and the notifications
// of each outcome in their order.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/state_ops.h"
#include "connection_world.h"
#include "services/connection/disconnect.h"
#include "services/connection/live_status.h"
#include "services/connection/schedule.h"

namespace hl {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine's log when the server refuses the VPN credentials.
constexpr const char* kAuthRefused =
    "AUTH: Received control message: AUTH_FAILED\n"
    "SIGTERM[soft,auth-failure] received, process exiting\n";

// Five seconds into the scheduled minute, so the offsets below land as follows: -15 is 07:29:50,
// +20 is 07:30:25, -3 is 07:30:02, +35 is 07:30:40 (all but the first in the fired minute), and
// +60 is 07:31:05, the next minute.
constexpr std::int64_t kMonday0730 = 1740987005;  // 2025-03-03 07:30:05 UTC, a Monday
// The value stored as last_schedule_fire once kMonday0730's minute has fired: the day and the
// minute, without seconds.
const std::string kFireKey = "2025-03-03 07:30";

// One notification as title and message; the defaulted == lets gmock matchers compare whole lists,
// and << prints each in a failure.
struct Note {
  std::string title;
  std::string message;
  friend bool operator==(const Note&, const Note&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << n.title << " / " << n.message;
  }
};

// Walks the notifications from the back, so the expectations list them in the reverse of the
// stored order.
std::vector<Note> notes(const AppState& state) {
  std::vector<Note> out;
  for (auto it = state.notifications.rbegin(); it != state.notifications.rend(); ++it)
    out.push_back({it->title, it->message});
  return out;
}

const Note kConnected{"Connected", "You are now connected via OpenVPN to Frankfurt, DE."};
const Note kOnSchedule{"Scheduled connect", "Your VPN started on schedule."};

class Schedule : public ::testing::Test {
 protected:
  // The schedule's "07:30" is read in the process's time zone; UTC makes it match the Unix times
  // used here.
  static void SetUpTestSuite() { ::setenv("TZ", "UTC", 1); }

  static void schedule(test::ConnectionWorld& w, std::optional<std::string> profile = {}) {
    auto state = w.ctx->state.lock();
    state->settings.schedule_enabled = true;
    state->settings.schedule_time = "07:30";
    // Bit 0 alone, so a Tuesday at 07:30 stays Idle.
    state->settings.schedule_days = 0b0000001;  // Monday
    // Empty leaves the schedule without a profile of its own.
    state->settings.schedule_profile_id = std::move(profile);
  }
  // Sets the fake clock before the tick, so the tick reads `unix_seconds` as now.
  static ScheduleTick tick_at(test::ConnectionWorld& w, std::int64_t unix_seconds) {
    w.sys.clock.set_unix(unix_seconds);
    return w.drive([&] { return run_schedule_tick(w.ctx); });
  }
};

TEST_F(Schedule, TheFirstTickOfARunConnectsWithTheSessionOfAnEarlierRun) {
  test::ConnectionWorld w(test::ConnectionWorld::Token::InTheSessionFile);
  schedule(w);
  EXPECT_EQ(tick_at(w, kMonday0730), ScheduleTick::Connected);
  EXPECT_THAT(notes(w.state()), ElementsAre(kConnected, kOnSchedule));
}

// The steps run in order against one world: the day mask, the first firing, then a later tick and
// a set-back clock within the same minute, which both find the stored key and do not start the
// engine again.
TEST_F(Schedule, FiresOncePerMinute) {
  test::ConnectionWorld w;
  schedule(w);
  struct Step {
    const char* name;
    std::int64_t at;
    ScheduleTick tick;
  };
  const Step steps[] = {
      {"Monday a tick before", kMonday0730 - 15, ScheduleTick::Idle},
      {"Tuesday at the time", kMonday0730 + 86400, ScheduleTick::Idle},
      {"Monday at the time", kMonday0730, ScheduleTick::Connected},
      {"a later tick of the minute", kMonday0730 + 20, ScheduleTick::AlreadyFired},
      {"the clock set back over the minute", kMonday0730 - 3, ScheduleTick::AlreadyFired},
      {"the minute after", kMonday0730 + 60, ScheduleTick::Idle},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(tick_at(w, step.at), step.tick);
  }
  EXPECT_EQ(w.sys.engine_starts(), 1u);
  EXPECT_THAT(notes(w.state()), ElementsAre(kConnected, kOnSchedule));
  EXPECT_EQ(w.state_on_disk().settings.last_schedule_fire, kFireKey);

  // A restart within the minute reads the stored key and does not fire again.
  disconnect_tunnel(w.ctx, false);
  // A fresh context on the same data folder and clock, which knows the fired minute only from what
  // was saved.
  auto restarted = new_app_context(w.data_dir(), kDefaultBaseUrl, w.no_engine, w.sys.clock);
  ASSERT_TRUE(restarted.ok());
  // The old context ends up in `restarted` and is dropped at the end of the test; later ticks run
  // on the new one.
  std::swap(w.ctx, restarted.value());
  EXPECT_EQ(tick_at(w, kMonday0730 + 35), ScheduleTick::AlreadyFired);
  EXPECT_EQ(w.sys.engine_starts(), 1u);
}

TEST_F(Schedule, OutcomesAndTheirNotifications) {
  // Expected messages come from display_app_error itself, so wording changes there do not break
  // the rows.
  const std::string not_found = display_app_error(AppError::profile_not_found("gone"));
  const std::string no_profile = display_app_error(AppError::no_profile());
  const std::string running = display_app_error(AppError::already_running());
  const std::string cancelled = display_app_error(AppError::cancelled());
  const std::string auth =
      display_app_error(AppError::command("OpenVPN failed: The VPN server refused the VPN user "
                                          "name or password."));
  struct Row {
    const char* name;
    std::optional<std::string> schedule_profile;
    std::function<void(test::ConnectionWorld&)> arrange;
    ScheduleTick tick;
    std::vector<Note> notes;
    ConnectionState state;
  };
  // Each row names its schedule profile, what it changes before the tick, and the tick,
  // notifications and connection state it expects after.
  const Row rows[] = {
      {"success",
       {},
       nullptr,
       ScheduleTick::Connected,
       {kConnected, kOnSchedule},
       ConnectionState::Connected},
      {"the schedule's profile first (not the last connected)",
       "nl-ams",
       [](test::ConnectionWorld& w) { w.ctx->state.lock()->last_connected = "de-fra"; },
       ScheduleTick::Connected,
       {{"Connected", "You are now connected via OpenVPN to Amsterdam, NL."}, kOnSchedule},
       ConnectionState::Connected},
      {"a tunnel is up",
       {},
       [](test::ConnectionWorld& w) {
         // A status of Connected with a start time stands for a tunnel already up, with no engine
         // started.
         auto status = w.ctx->status.lock();
         status->state = ConnectionState::Connected;
         status->since = 1;
       },
       ScheduleTick::TunnelUp,
       {},
       ConnectionState::Connected},
      {"the schedule's profile is gone",
       "gone",
       nullptr,
       ScheduleTick::Failed,
       {{"Scheduled connect failed", not_found}},
       ConnectionState::Disconnected},
      {"no profiles",
       {},
       [](test::ConnectionWorld& w) { w.ctx->state.lock()->profiles.clear(); },
       ScheduleTick::Failed,
       {{"Scheduled connect failed", no_profile}},
       ConnectionState::Disconnected},
      {"a connect in progress",
       {},
       [](test::ConnectionWorld& w) { w.ctx->status.lock()->state = ConnectionState::Connecting; },
       ScheduleTick::Failed,
       {{"Scheduled connect failed", running}},
       ConnectionState::Connecting},
      {"the engine fails",
       {},
       [](test::ConnectionWorld& w) { w.start_log = kAuthRefused; },
       ScheduleTick::Failed,
       {{"VPN Error", auth}, {"Scheduled connect failed", auth}},
       ConnectionState::Error},
      {"cancelled by the user",
       {},
       [](test::ConnectionWorld& w) { w.sys.on_start = [] { request_connect_cancel(); }; },
       ScheduleTick::Failed,
       {{"Scheduled connect failed", cancelled}},
       ConnectionState::Disconnected},
  };
  // A fresh world per row, so no row's profiles, status or stored key reach the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ConnectionWorld w;
    schedule(w, row.schedule_profile);
    if (row.arrange) row.arrange(w);
    EXPECT_EQ(tick_at(w, kMonday0730), row.tick);
    EXPECT_EQ(notes(w.state()), row.notes);
    EXPECT_EQ(w.status().state, row.state);
    // Whatever the outcome, the minute has fired.
    EXPECT_EQ(w.state_on_disk().settings.last_schedule_fire, kFireKey);
  }
}

// Ticks at 07:29:35 (at once), 07:29:55, 07:30:15 (fires), 07:30:35 and 07:30:55; only the third
// starts the engine.
TEST_F(Schedule, TheLoopTicksAtOnceThenEveryTwentySeconds) {
  test::ConnectionWorld w;
  schedule(w);
  w.sys.clock.set_unix(kMonday0730 - 30);  // 07:29:35
  std::jthread loop([ctx = w.ctx](std::stop_token stop) { run_schedule_loop(ctx, stop); });
  // Returns once the loop sleeps on the fake clock; its first tick, at 07:29:35, fell before the
  // minute, so nothing was stored.
  ASSERT_TRUE(w.sys.clock.wait_for_sleepers(1));
  EXPECT_THAT(w.state().settings.last_schedule_fire, std::nullopt);
  w.sys.clock.advance(20s);  // 07:29:55
  EXPECT_THAT(w.state().notifications, IsEmpty());
  w.sys.clock.advance(20s);  // 07:30:15: fires
  EXPECT_EQ(w.status().state, ConnectionState::Connected);
  // Two more ticks in the fired minute; the engine count checked after the join shows they did not
  // start it again.
  w.sys.clock.advance(40s);  // 07:30:35, 07:30:55
  // Stopped and joined before the checks, so the loop has ended before the engine starts and notes
  // are read.
  loop.request_stop();
  loop.join();
  EXPECT_EQ(w.sys.engine_starts(), 1u);
  EXPECT_THAT(notes(w.state()), ElementsAre(kConnected, kOnSchedule));
}

}  // namespace
}  // namespace hl
