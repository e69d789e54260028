// The engine start, wait and stop against a fake helper, a fake process table and a log written by
// the test, in virtual time. The engine's folder stands for the helper's run folder, apart from the
// working folder as on Linux.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "fake_engine_system.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"
#include "services/openvpn/option_probe.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::FakeSystem;
using test::kEnginePid;
using test::KillCall;

OpenVpnConnectInputs inputs_for(const fs::path& working) {
  return {working, "dev tun\r\nauth-user-pass\r\nremote 10.99.0.2 1194\r\nup /tmp/x\r\n", "user",
          "secret pass", false};
}

// One connect on its own thread, driven by the test's virtual clock. A connect that never returns
// is cancelled, so a fault fails the test instead of hanging it.
class Connect {
 public:
  Connect(FakeSystem& sys, OpenVpnEngine& engine)
      : sys_(sys), thread_([this, &engine, inputs = inputs_for(sys.working)] {
          result_.emplace(engine.connect(inputs));
          done_ = true;
        }) {}
  ~Connect() {
    advance_until_done(1s, 600s);
    thread_.join();
  }

  bool done() const { return done_; }
  // Advances virtual time in `step`s until the connect returns.
  Result<std::string> finish(Clock::Duration step = 100ms) {
    // Time moves only once the connect sleeps on the clock.
    for (int i = 0; i < 5000 && !done_ && sys_.clock.sleepers() == 0; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    advance_until_done(step, 120s);
    if (!done_) {
      sys_.cancel = true;
      advance_until_done(1s, 600s);
      return AppError::io("the connect did not return in 120 s of virtual time");
    }
    thread_.join();
    thread_ = std::thread([] {});
    return std::move(*result_);
  }

 private:
  void advance_until_done(Clock::Duration step, Clock::Duration limit) {
    for (Clock::Duration spent{0}; !done_ && spent < limit; spent += step) {
      sys_.clock.advance(step);
      for (int i = 0; i < 50 && !done_; ++i)
        std::this_thread::sleep_for(1ms);
    }
  }

  FakeSystem& sys_;
  std::atomic<bool> done_{false};
  std::optional<Result<std::string>> result_;
  std::thread thread_;
};

class EngineStart : public ::testing::Test {
 protected:
  FakeSystem sys;
  OpenVpnEngine engine{sys.hooks};
};

TEST_F(EngineStart, SuccessAndFailureInOneReadIsSuccess) {
  sys.on_start = [&] {
    sys.write_log(
        "Options error: block-outside-dns [PUSH-OPTIONS]\n2026-12-14 22:34:45 Initialization "
        "Sequence Completed\n");
    sys.write_pid("4242\n");
  };
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
  EXPECT_EQ(*result, "Harrowlyne");
  EXPECT_EQ(sys.clock.elapsed(), 0ms);

  // The helper got the checked command line, detached.
  ASSERT_EQ(sys.requests.size(), 1u);
  EXPECT_EQ(sys.requests[0].program, "openvpn");
  EXPECT_TRUE(sys.requests[0].detach);
  EXPECT_EQ(sys.requests[0].args,
            build_openvpn_arguments(sys.working, false, [](std::string_view) { return true; }));

  // The working files: the filtered profile stays for the engine, the credentials were there for
  // the engine to read, owner-only, and are gone now that the tunnel is up.
  EXPECT_EQ(test::read_file(sys.working / "openvpn.conf"), "remote 10.99.0.2 1194\n");
  EXPECT_EQ(sys.seen_auth, "user\nsecret pass\n");
  EXPECT_FALSE(fs::exists(sys.working / "openvpn.auth"));
  struct stat st {};
  ASSERT_EQ(::stat((sys.working / "openvpn.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(sys.kill_calls().empty());
}

TEST_F(EngineStart, CredentialsAreOwnerOnlyWhileTheEngineReadsThem) {
  sys.on_start = [&] {
    struct stat st {};
    ASSERT_EQ(::stat((sys.working / "openvpn.auth").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    test::write_file(sys.engine_dir / "openvpn.auth", "root copy");
    sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n");
  };
  ASSERT_TRUE(engine.connect(inputs_for(sys.working)).ok());
  // The engine's own copy goes too where this process may remove it.
  EXPECT_FALSE(fs::exists(sys.engine_dir / "openvpn.auth"));
}

TEST_F(EngineStart, FailureLineInALaterPoll) {
  sys.on_start = [&] { sys.write_log("line one\n"); };
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.write_pid("4242\n");
  const std::string log =
      "line one\n2026-12-14 22:34:57 AUTH: Received control message: AUTH_FAILED\r\n"
      "2026-12-14 22:34:57 SIGTERM[soft,auth-failure] received, process exiting\n";
  sys.write_log(log);
  auto result = c.finish();
  ASSERT_FALSE(result.ok());
  // One sentence for the user; the log's last lines stay for the components report.
  EXPECT_EQ(result.error(), AppError::command("OpenVPN failed: The VPN server refused the VPN user "
                                              "name or password."));
  EXPECT_EQ(engine.last_failure_log(), openvpn_log_excerpt(log));
  // Found at the second poll; the stop asked gently and was obeyed.
  EXPECT_EQ(sys.clock.elapsed(), 300ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
  for (const char* name :
       {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    EXPECT_FALSE(fs::exists(sys.working / name)) << name;
    EXPECT_FALSE(fs::exists(sys.engine_dir / name)) << name;
  }
}

TEST_F(EngineStart, ExitBeforeConnecting) {
  sys.on_start = [&] {
    sys.write_log("a\nb\n");
    sys.write_pid("4242\n");
  };
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.set_alive(kEnginePid, false);
  auto result = c.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::command("OpenVPN exited before connecting."));
  EXPECT_EQ(engine.last_failure_log(), "a b");
  EXPECT_TRUE(sys.kill_calls().empty());
  EXPECT_FALSE(fs::exists(sys.working / "openvpn.conf"));
}

TEST_F(EngineStart, ExitSeenThroughTheReportedPidWhileThePidFileIsEmpty) {
  sys.on_start = [&] { sys.set_alive(kEnginePid, false); };
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::command("OpenVPN exited before connecting."));
}

TEST_F(EngineStart, LastWordsOfAnEngineThatEndedAreItsFailureLine) {
  // The engine wrote its failure and ended between two polls: the message names the failure.
  sys.on_start = [&] { sys.write_pid("4242\n"); };
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.write_log(
      "2026-12-14 22:35:13 Server poll timeout, restarting\n2026-12-14 22:35:13 Exiting due to "
      "fatal error\n");
  sys.set_alive(kEnginePid, false);
  auto result = c.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::command("OpenVPN failed: The VPN server did not answer."));
}

// The engine goes on after refusing an option the server pushed (one meant for Windows, or
// malformed): a warning, not the end, whenever the wait reads it.
TEST_F(EngineStart, APushedOptionTheEngineRefusesFailsNothing) {
  sys.on_start = [&] {
    sys.write_pid("4242\n");
    sys.write_log(
        "2026-12-14 22:34:45 Options error: Unrecognized option or missing or extra parameter(s) "
        "in [PUSH-OPTIONS]:6: ip-win32 (2.6.14)\n");
  };
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(900ms);
  EXPECT_FALSE(c.done());
  sys.write_log(
      "2026-12-14 22:34:45 Options error: Unrecognized option or missing or extra parameter(s) in "
      "[PUSH-OPTIONS]:6: ip-win32 (2.6.14)\n2026-12-14 22:34:45 Initialization Sequence "
      "Completed\n");
  auto result = c.finish();
  ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
  EXPECT_TRUE(sys.kill_calls().empty());
}

// A line that quotes outside text (a remote's name the engine could not look up) holds the
// success text, but is none of the engine's own lines: the wait goes on until the engine says it.
TEST_F(EngineStart, OnlyTheEnginesOwnSuccessLineEndsTheWait) {
  const std::string quoted =
      "2026-12-14 22:34:41 RESOLVE: Cannot resolve host address: Initialization Sequence "
      "Completed:1194 (Name or service not known)\nInitialization Sequence Completed\n";
  sys.on_start = [&] { sys.write_log(quoted); };
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(900ms);
  EXPECT_FALSE(c.done());
  sys.write_log(quoted + "2026-12-14 22:34:45 Initialization Sequence Completed\n");
  auto result = c.finish();
  ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
}

TEST_F(EngineStart, AnEngineEndedWithoutAReasonSaysSo) {
  sys.on_start = [&] {
    sys.write_pid("4242\n");
    sys.write_log("2026-12-14 22:36:00 SIGTERM[hard,] received, process exiting\n");
  };
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::command("OpenVPN failed: The VPN engine stopped before the "
                                              "tunnel was up."));
}

TEST_F(EngineStart, TimesOutAfterFortySecondsThenStopsAStubbornEngine) {
  // The PID file stays empty; only the deadline ends the wait.
  sys.on_start = [&] { sys.write_log("TCP/UDP: Preserving recently used remote address\n"); };
  sys.stubborn = true;
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(39'900ms);
  EXPECT_FALSE(c.done());
  auto result = c.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::command("OpenVPN timed out while connecting."));
  EXPECT_EQ(engine.last_failure_log(), "TCP/UDP: Preserving recently used remote address");
  // 134 polls (40.2 s), then 3 s of waiting for the gently stopped engine to end before the forced
  // stop of the reported PID.
  EXPECT_THAT(sys.kill_calls(),
              ElementsAre(KillCall{kEnginePid, false}, KillCall{kEnginePid, true}));
  EXPECT_GE(sys.clock.elapsed(), 43'200ms);
  EXPECT_LT(sys.clock.elapsed(), 43'400ms);
}

TEST_F(EngineStart, CancelDuringTheWait) {
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.cancel = true;
  auto result = c.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(sys.clock.elapsed(), 300ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
}

TEST_F(EngineStart, CancelWhileTheHelperStartsTheEngineIsSeenAtTheFirstPoll) {
  // The engine has not written its PID file yet: the stop uses the PID the helper reported.
  sys.on_start = [&] { sys.cancel = true; };
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(sys.clock.elapsed(), 0ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
}

TEST_F(EngineStart, CancelEarlierInTheConnectEndsItBeforeAnythingStarts) {
  fs::create_directories(sys.working);
  test::write_file(sys.working / "openvpn.conf", "an earlier engine's profile");
  sys.cancel = true;
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(sys.requests.empty());
  EXPECT_TRUE(sys.kill_calls().empty());
  EXPECT_EQ(test::read_file(sys.working / "openvpn.conf"), "an earlier engine's profile");
  EXPECT_TRUE(sys.cancel) << "the flag is the connect's to clear";
}

// A watch that reports a change when the test says so, and otherwise times out at once, as if
// its pause had passed in real time.
class ScriptedLogChanges final : public LogChanges {
 public:
  explicit ScriptedLogChanges(std::atomic<int>& waits) : waits_(waits) {}
  bool wait(std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, kLogPollInterval);
    ++waits_;
    return true;
  }

 private:
  std::atomic<int>& waits_;
};

TEST_F(EngineStart, ALogWriteEndsThePauseEarly) {
  std::atomic<int> waits{0};
  sys.hooks.watch_log = [&](const fs::path& log) -> std::unique_ptr<LogChanges> {
    EXPECT_EQ(log, sys.engine_dir / "openvpn.log");
    return std::make_unique<ScriptedLogChanges>(waits);
  };
  OpenVpnEngine watched(sys.hooks);
  sys.on_start = [&] { sys.write_log("starting\n"); };
  std::thread writer([&] {
    while (waits < 3)
      std::this_thread::yield();
    sys.write_log("starting\n2026-12-14 22:34:45 Initialization Sequence Completed\n");
  });
  auto result = watched.connect(inputs_for(sys.working));
  writer.join();
  ASSERT_TRUE(result.ok()) << debug_app_error(result.error());
  // Every pause was the watch's: the clock never moved.
  EXPECT_EQ(sys.clock.elapsed(), 0ms);
  EXPECT_GE(waits, 3);
}

TEST_F(EngineStart, AFloodedLogIsReadAtThePollsPaceOnly) {
  std::atomic<int> waits{0};
  sys.hooks.watch_log = [&](const fs::path&) -> std::unique_ptr<LogChanges> {
    return std::make_unique<ScriptedLogChanges>(waits);
  };
  OpenVpnEngine watched(sys.hooks);
  sys.on_start = [&] { sys.write_log(std::string(kWatchedLogLimit + 1, 'x') + "\n"); };
  Connect c(sys, watched);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  EXPECT_EQ(waits, 0);
  sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n");
  auto result = c.finish();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sys.clock.elapsed(), 300ms);
}

TEST_F(EngineStart, InterfaceAppearsAtTheThirdTry) {
  sys.on_start = [&] { sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n"); };
  sys.interface_after_tries = 3;
  Connect c(sys, engine);
  auto result = c.finish(250ms);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sys.clock.elapsed(), 500ms);
}

TEST_F(EngineStart, InterfaceNeverAppearing) {
  sys.on_start = [&] {
    sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n");
    sys.write_pid("4242");
  };
  sys.interface_after_tries = 0;
  Connect c(sys, engine);
  auto result = c.finish(250ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            AppError::command("OpenVPN connected but did not configure its tunnel interface."));
  // Twenty tries 250 ms apart; the 40 s deadline plays no part.
  EXPECT_EQ(sys.clock.elapsed(), 4750ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
}

TEST_F(EngineStart, CancelDuringTheInterfaceWait) {
  sys.on_start = [&] { sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n"); };
  sys.interface_after_tries = 0;
  Connect c(sys, engine);
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.cancel = true;
  auto result = c.finish(250ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
}

TEST_F(EngineStart, RefusedStartCarriesTheHelpersTextOrTheLog) {
  sys.reply =
      ipc::Response{126, "", "  openvpn request refused: directive `up` is not permitted\n"};
  auto refused = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), AppError::command("OpenVPN could not start: openvpn request refused: "
                                               "directive `up` is not permitted"));

  sys.reply = ipc::Response{127, "", " \n\t"};
  sys.on_start = [&] { sys.write_log("x\nOptions error: bad\n"); };
  auto blank = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), AppError::command("OpenVPN could not start: x Options error: bad"));

  sys.on_start = nullptr;
  sys.write_log("");
  auto empty = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), AppError::command("OpenVPN could not start: "));

  // Nothing was stopped; the files stay for inspection, but not the credentials nobody will read.
  EXPECT_TRUE(sys.kill_calls().empty());
  EXPECT_TRUE(fs::exists(sys.working / "openvpn.conf"));
  EXPECT_FALSE(fs::exists(sys.working / "openvpn.auth"));
}

TEST_F(EngineStart, FailuresBeforeTheEngineStarts) {
  sys.preflight = AppError::command("The OpenVPN engine is missing.");
  EXPECT_EQ(engine.connect(inputs_for(sys.working)).error(),
            AppError::command("The OpenVPN engine is missing."));

  sys.preflight = {};
  sys.engine.reset();
  EXPECT_EQ(engine.connect(inputs_for(sys.working)).error(), AppError::command("no engine here"));

  sys.engine = "/usr/sbin/openvpn";
  sys.adapter_held = false;
  sys.create_device = AppError::command("could not create the Harrowlyne tunnel adapter");
  EXPECT_EQ(engine.connect(inputs_for(sys.working)).error(),
            AppError::command("could not create the Harrowlyne tunnel adapter"));
  EXPECT_EQ(sys.devices_created, 1);

  EXPECT_TRUE(sys.requests.empty());
}

TEST_F(EngineStart, HelperFailureIsReturnedAndTheCredentialsGo) {
  sys.hooks.helper_request = [](const std::string&, const std::vector<std::string>&,
                                bool) -> Result<ipc::Response> {
    return AppError::privileges_required();
  };
  OpenVpnEngine declined(sys.hooks);
  EXPECT_EQ(declined.connect(inputs_for(sys.working)).error(), AppError::privileges_required());
  EXPECT_TRUE(fs::exists(sys.working / "openvpn.conf"));
  EXPECT_FALSE(fs::exists(sys.working / "openvpn.auth"));
}

TEST_F(EngineStart, AWorkingFileThatCannotBeWrittenIsAnIoError) {
  fs::create_directories(sys.working.parent_path());
  test::write_file(sys.working, "a file where the folder should be");
  auto result = engine.connect(inputs_for(sys.working));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(sys.requests.empty());
}

class EngineStop : public EngineStart {};

TEST_F(EngineStop, WithoutAnEngineRemovesTheFilesAndAsksNothing) {
  fs::create_directories(sys.working);
  for (const char* name :
       {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    test::write_file(sys.working / name, "x");
  }
  sys.write_pid("99\n");  // names a process that has ended
  engine.disconnect(sys.working);
  EXPECT_TRUE(sys.kill_calls().empty());
  EXPECT_TRUE(fs::is_empty(sys.working));
  EXPECT_FALSE(fs::exists(sys.engine_dir / "openvpn.pid"));
}

TEST_F(EngineStop, GentleStopObeyedThenForcedWhenIgnored) {
  sys.write_pid("4242\n");
  engine.disconnect(sys.working);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
  EXPECT_EQ(sys.clock.elapsed(), 0ms);

  sys.set_alive(7, true);
  sys.write_pid("7\n");
  sys.stubborn = true;
  std::thread stop([&] { engine.disconnect(sys.working); });
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(2999ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}, KillCall{7, false}));
  sys.clock.advance(1ms);
  stop.join();
  EXPECT_THAT(sys.kill_calls(),
              ElementsAre(KillCall{kEnginePid, false}, KillCall{7, false}, KillCall{7, true}));
  EXPECT_EQ(sys.clock.elapsed(), 3000ms);
}

// The stop waits on the engine's end itself: it returns the moment the engine is gone, whenever
// within the grace that is, and asks for no forced stop.
TEST_F(EngineStop, ReturnsWhenTheEngineEnds) {
  sys.write_pid("4242\n");
  sys.stubborn = true;  // the gentle stop is asked for; the engine ends a little later by itself
  std::thread stop([&] { engine.disconnect(sys.working); });
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(30ms);
  sys.set_alive(kEnginePid, false);
  stop.join();
  EXPECT_EQ(sys.clock.elapsed(), 30ms);
  EXPECT_THAT(sys.kill_calls(), ElementsAre(KillCall{kEnginePid, false}));
  EXPECT_FALSE(fs::exists(sys.engine_dir / "openvpn.pid"));
}

class EngineQueries : public EngineStart {};

TEST_F(EngineQueries, IsConnectedNeedsPidProcessInterfaceAndTheMarker) {
  sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n");
  EXPECT_FALSE(engine.is_connected(sys.working)) << "no PID file";
  sys.write_pid("0\n");
  EXPECT_FALSE(engine.is_connected(sys.working)) << "PID 0";
  sys.write_pid("4242\n");
  sys.interface_after_tries = 0;
  EXPECT_FALSE(engine.is_connected(sys.working)) << "no interface, even with the marker";
  sys.interface_after_tries = 1;
  engine.forget_ended(sys.working);
  sys.write_pid("4242\n");
  sys.write_log("still connecting\n");
  EXPECT_FALSE(engine.is_connected(sys.working)) << "no marker yet";
  sys.write_log("still connecting\n2026-12-14 22:34:45 Initialization Sequence Completed\n");
  EXPECT_TRUE(engine.is_connected(sys.working));
  sys.set_alive(kEnginePid, false);
  EXPECT_FALSE(engine.is_connected(sys.working)) << "ended";

  // Another engine is judged by its own log.
  sys.set_alive(5, true);
  sys.write_pid("5");
  sys.write_log("");
  EXPECT_FALSE(engine.is_connected(sys.working));
}

// The engine's last word on its tunnel decides, read in the engine's own lines only and as the log
// grows: a restart takes the tunnel down while the device stays attached, the next success line
// brings it back, and an engine that ends says why in the lines since its tunnel was last up.
TEST_F(EngineQueries, FollowsTheEnginesLastWordOnItsTunnel) {
  struct Step {
    const char* name;
    const char* appended;
    bool alive;
    EngineTunnel tunnel;
    const char* lost_reason;
  };
  constexpr auto kUp = EngineTunnel::Up;
  constexpr auto kDown = EngineTunnel::Down;
  const Step steps[] = {
      {"starting", "2026-12-14 22:34:40 TCP/UDP: Preserving recently used remote address\n", true,
       kDown, ""},
      {"a quoted success is no success",
       "2026-12-14 22:34:41 RESOLVE: Cannot resolve host address: Initialization Sequence "
       "Completed\nInitialization Sequence Completed\n",
       true, kDown, ""},
      {"up", "2026-12-14 22:34:45 Initialization Sequence Completed\n", true, kUp, ""},
      {"traffic", "2026-12-14 22:35:00 Data Channel: cipher 'AES-256-GCM'\n", true, kUp, ""},
      {"server silent: restarting",
       "2026-12-14 22:36:00 [server] Inactivity timeout (--ping-restart), restarting\n"
       "2026-12-14 22:36:00 SIGUSR1[soft,ping-restart] received, process restarting\n"
       "2026-12-14 22:36:00 Restart pause, 1 second(s)\n",
       true, kDown, ""},
      {"up again", "2026-12-14 22:36:15 Initialization Sequence Completed With Errors\n", true, kUp,
       ""},
      {"silent again",
       "2026-12-14 22:37:00 SIGUSR1[soft,ping-restart] received, process restarting\n", true, kDown,
       ""},
      {"gave up",
       "2026-12-14 22:38:00 TLS Error: TLS key negotiation failed to occur within 60 seconds "
       "(check "
       "your network connectivity)\n2026-12-14 22:38:00 Exiting due to fatal error\n",
       false, EngineTunnel::Ended, "The VPN server did not answer."},
  };
  sys.write_pid("4242\n");
  std::string log;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    log += step.appended;
    sys.write_log(log);
    sys.set_alive(kEnginePid, step.alive);
    const OpenVpnEngine::Follow seen = engine.follow(sys.working);
    EXPECT_EQ(seen.tunnel, step.tunnel);
    EXPECT_EQ(seen.lost_reason, step.lost_reason);
  }
}

// An engine that ends normally removes its PID file, and its guard its log: the lines it wrote
// last are still read from the log the client holds open.
TEST_F(EngineQueries, AnEndedEnginesLastLinesOutliveItsFiles) {
  sys.write_pid("4242\n");
  const std::string up = "2026-12-14 22:34:45 Initialization Sequence Completed\n";
  sys.write_log(up);
  ASSERT_EQ(engine.follow(sys.working).tunnel, EngineTunnel::Up);
  sys.write_log(up +
                "2026-12-14 22:36:00 [server] Inactivity timeout (--ping-restart), "
                "restarting\n2026-12-14 22:38:00 SIGTERM[soft,exit-with-notification] "
                "received, process exiting\n");
  sys.set_alive(kEnginePid, false);
  std::filesystem::remove(sys.engine_dir / "openvpn.pid");
  std::filesystem::remove(sys.engine_dir / "openvpn.log");
  const OpenVpnEngine::Follow seen = engine.follow(sys.working);
  EXPECT_EQ(seen.tunnel, EngineTunnel::Ended);
  EXPECT_EQ(seen.lost_reason, "The VPN server did not answer.");
}

TEST_F(EngineQueries, StopEmptiesTheConfirmedSlot) {
  sys.write_pid("4242\n");
  sys.write_log("2026-12-14 22:34:45 Initialization Sequence Completed\n");
  ASSERT_TRUE(engine.is_connected(sys.working));
  sys.stubborn = true;  // stays alive through a forced stop, so only the slot tells
  std::thread stop([&] { engine.disconnect(sys.working); });
  ASSERT_TRUE(sys.clock.wait_for_sleepers(1));
  sys.clock.advance(kEngineStopGrace);
  stop.join();
  sys.set_alive(kEnginePid, true);
  sys.write_pid("4242\n");
  sys.write_log("");
  EXPECT_FALSE(engine.is_connected(sys.working));
}

TEST_F(EngineQueries, LocalAddressFromTheEnginesLogWhileTheInterfaceExists) {
  sys.write_log(
      "PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,"
      "ifconfig 10.8.0.6 255.255.255.0,peer-id 0'\n");
  EXPECT_EQ(engine.local_ip(sys.working), "10.8.0.6");
  sys.interface_after_tries = 0;
  EXPECT_EQ(engine.local_ip(sys.working), std::nullopt);
}

TEST_F(EngineQueries, EngineFolderIsTheOneTheHelperReported) {
  const fs::path reported = sys.dir.path() / "reported";
  fs::create_directories(reported);
  sys.reply.out = ipc::format_detached_start({kEnginePid, reported.string()});
  sys.on_start = [&] {
    test::write_file(reported / "openvpn.log",
                     "2026-12-14 22:34:45 Initialization Sequence Completed\n");
  };
  ASSERT_TRUE(engine.connect(inputs_for(sys.working)).ok());
  EXPECT_EQ(engine.engine_folder(sys.working), reported);
  EXPECT_EQ(engine.engine_folder(sys.dir.path() / "elsewhere"), sys.engine_dir);
}

TEST(OpenVpnPidFile, ReadFromDisk) {
  test::TempDir dir;
  test::write_file(dir / "a.pid", " 4242\r\n");
  test::write_file(dir / "b.pid",
                   "\xFF"
                   "42");
  EXPECT_EQ(read_openvpn_pid(dir / "a.pid"), 4242u);
  EXPECT_EQ(read_openvpn_pid(dir / "b.pid"), std::nullopt);
  EXPECT_EQ(read_openvpn_pid(dir / "missing.pid"), std::nullopt);
  EXPECT_EQ(read_openvpn_pid(dir.path()), std::nullopt);
}

TEST(OpenVpnLog, ReadLossily) {
  test::TempDir dir;
  test::write_file(dir / "openvpn.log",
                   "ok \xC3\x28 line\n2026-12-14 22:34:45 Initialization Sequence Completed\n");
  EXPECT_EQ(read_openvpn_log(dir / "openvpn.log"),
            "ok \xEF\xBF\xBD( line\n2026-12-14 22:34:45 Initialization Sequence Completed\n");
  EXPECT_EQ(read_openvpn_log(dir / "missing.log"), "");
}

class OptionProbe : public ::testing::Test {
 protected:
  fs::path script(const std::string& body) {
    const fs::path path = dir / ("engine-" + std::to_string(++count_));
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  test::TempDir dir;
  int count_ = 0;
};

TEST_F(OptionProbe, HelpTextFromBothStreams) {
  const auto engine = script(
      "[ \"$1\" = --help ] || exit 3\n"
      "i=0; while [ $i -lt 2000 ]; do echo \"--option-$i : a long line of help text\"; "
      "i=$((i+1)); done\necho '--data-ciphers list' >&2\nexit 1");
  const auto help = run_engine_help(engine);
  ASSERT_TRUE(help);
  EXPECT_THAT(*help, HasSubstr("--option-1999 : a long line"));
  EXPECT_TRUE(help->ends_with("--data-ciphers list\n"));
  EXPECT_TRUE(help_mentions_option(*help, "data-ciphers"));
  EXPECT_FALSE(help_mentions_option(*help, "pull-filter"));
}

TEST_F(OptionProbe, AnEngineThatHangsOrCannotRunKnowsNothing) {
  const auto hanging = script("exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_engine_help(hanging, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(run_engine_help(dir / "missing"), std::nullopt);
}

// One run answers every option while the engine's file stays the same; a changed or replaced
// file is asked afresh, and a run that fails is not kept.
TEST_F(OptionProbe, OneRunPerEngineFileAnswersEveryOption) {
  const fs::path runs = dir / "runs";
  const auto engine = script("echo run >> '" + runs.string() +
                             "'\necho '--data-ciphers --disable-dco --pull-filter'");
  const auto run_count = [&] {
    const std::string text = test::read_file(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  EngineHelpCache cache;
  for (const char* option : {"data-ciphers", "disable-dco", "pull-filter"}) {
    EXPECT_TRUE(cache.supports(engine, option)) << option;
  }
  EXPECT_FALSE(cache.supports(engine, "no-such-option"));
  EXPECT_EQ(run_count(), 1);

  // Rewritten in place (same inode): an engine upgraded while the client runs.
  {
    std::ofstream rewrite(engine, std::ios::trunc);
    rewrite << "#!/bin/sh\necho run >> '" << runs.string() << "'\necho '--pull-filter'\n";
  }
  EXPECT_FALSE(cache.supports(engine, "data-ciphers"));
  EXPECT_TRUE(cache.supports(engine, "pull-filter"));
  EXPECT_EQ(run_count(), 2);

  // Replaced by another file at the same path.
  const auto other = script("echo run >> '" + runs.string() + "'\necho '--disable-dco'");
  fs::rename(other, engine);
  EXPECT_TRUE(cache.supports(engine, "disable-dco"));
  EXPECT_EQ(run_count(), 3);

  // Another path is another engine.
  const auto second = script("echo run >> '" + runs.string() + "'\necho '--data-ciphers'");
  EXPECT_TRUE(cache.supports(second, "data-ciphers"));
  EXPECT_EQ(run_count(), 4);

  // An engine that cannot run answers nothing, and nothing of it is kept.
  fs::permissions(second, fs::perms(0644));
  EXPECT_FALSE(cache.supports(second, "data-ciphers"));
  fs::permissions(second, fs::perms(0755));
  EXPECT_TRUE(cache.supports(second, "data-ciphers"));
  EXPECT_EQ(run_count(), 5);
}

}  // namespace
}  // namespace hl
