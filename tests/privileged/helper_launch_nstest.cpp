// The helper's launch, session and the process-wide request slot, run for real: the stand-in app
// runs the real helper, started through a fake elevator (a script that, like pkexec, replaces
// itself with the helper running as root and sets PKEXEC_UID, or exits 126 or 127). Needs root,
// since the helper listens in /run/harrowlyne.

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "helper_fixture.h"
#include "platform/linux/sysfs_interface_table.h"
#include "platform/network_interfaces.h"
#include "platform/process_control.h"
#include "privileged/helper_launch.h"
#include "privileged/privileged_requests.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/process_end.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

class HelperLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper listens in /run/harrowlyne";
    // The application's entry takes "--privileged-helper" and three arguments; the helper under
    // test takes the three. The stand-in replaces itself, so the helper keeps the launched PID.
    const fs::path app = dir / "app";
    test::write_file(app,
                     std::string("#!/bin/sh\n[ \"$1\" = --privileged-helper ] || exit 2\nshift\n") +
                         "exec '" + test::helper_under_test() + "' \"$@\"\n");
    fs::permissions(app, fs::perms(0755));
    ::setenv("HARROWLYNE_HELPER_EXE", app.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("HARROWLYNE_HELPER_EXE"); }

  // A fake elevator: notes each launch, then runs `body` with the helper's command line in "$@".
  fs::path elevator(const std::string& body) {
    const fs::path script = dir / ("elevator-" + std::to_string(++scripts_) + ".sh");
    test::write_file(
        script, "#!/bin/sh\necho \"$$\" >> '" + (dir / "launches").string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms(0755));
    return script;
  }
  // Approves: the helper replaces the script (same PID), as root, for the user that asked.
  fs::path approving_elevator() { return elevator("export PKEXEC_UID=\"$(id -u)\"\nexec \"$@\""); }
  std::vector<std::string> launches() { return lines_of(dir / "launches"); }
  pid_t helper_pid(std::size_t launch) { return std::stoi(launches().at(launch)); }

  PrivilegedRequestsConfig config(const fs::path& elevator_script, bool elevated = false) {
    PrivilegedRequestsConfig c;
    c.launch.elevator = {elevator_script.string()};
    c.launch.is_elevated = [elevated] { return elevated; };
    c.launch.pipe_timeout = 20s;
    c.launch.first_ping_timeout = 20s;
    c.reply_timeout = 20s;
    return c;
  }

  test::TempDir dir;

 private:
  int scripts_ = 0;
};

TEST_F(HelperLaunch, OneLaunchServesTwoRequests) {
  PrivilegedRequests requests(config(approving_elevator()));
  EXPECT_FALSE(requests.helper_running());
  for (int i = 0; i < 2; ++i) {
    auto reply = requests.helper_request("__ping", {}, false);
    ASSERT_TRUE(reply.ok()) << debug_app_error(reply.error());
    EXPECT_EQ(reply->code, 0);
  }
  ASSERT_TRUE(requests.ensure_helper_ready().ok());
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_TRUE(requests.helper_running());

  const pid_t pid = helper_pid(0);
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(pid)));
  requests.stop_helper();
  EXPECT_FALSE(requests.helper_running());
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(pid)));
}

TEST_F(HelperLaunch, ExitCodesOfTheElevatorAndTheHelper) {
  struct Row {
    std::string body;
    AppError error;
  };
  const Row rows[] = {
      {"exit 126", AppError::privileges_required()},  // the prompt was dismissed
      {"exit 127", AppError::command("Could not start the elevated helper (error 127).")},
      {"exit 4", AppError::command("The elevated helper did not start (exit code 4).")},
      // The helper itself starts, but without root: it refuses to serve and exits 1.
      {"exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"",
       AppError::command("The elevated helper did not start (exit code 1).")},
  };
  fs::permissions(dir.path(), fs::perms(0755));  // the stand-in must be readable by nobody
  for (const Row& row : rows) {
    PrivilegedRequests requests(config(elevator(row.body)));
    auto reply = requests.helper_request("__ping", {}, false);
    ASSERT_FALSE(reply.ok()) << row.body;
    EXPECT_EQ(reply.error(), row.error) << row.body << ": " << debug_app_error(reply.error());
    EXPECT_FALSE(requests.helper_running()) << row.body;
  }
}

TEST_F(HelperLaunch, DeclinedPromptIsAskedAgainAtTheNextRequest) {
  PrivilegedRequests requests(config(elevator("exit 126")));
  EXPECT_EQ(requests.ensure_helper_ready().error(), AppError::privileges_required());
  EXPECT_EQ(requests.ensure_helper_ready().error(), AppError::privileges_required());
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(HelperLaunch, ChosenExecutableGetsTheFourArguments) {
  const fs::path app = dir / "other app";
  test::write_file(app, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" +
                            (dir / "args").string() + "'\nexit 0\n");
  fs::permissions(app, fs::perms(0755));
  ::setenv("HARROWLYNE_HELPER_EXE", app.c_str(), 1);
  auto started = start_helper(config(approving_elevator()).launch);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), AppError::command("The elevated helper did not start (exit code 0)."));
  const auto args = lines_of(dir / "args");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "[--privileged-helper]");
  EXPECT_EQ(args[1], "[-]");  // no engine working folder set in this process
  EXPECT_EQ(args[2], "[]");
  // No endpoint name anyone could read on the command line and take first: the helper names it.
  EXPECT_EQ(args[3], "[-]");

  EXPECT_EQ(helper_arguments(fs::path("/home/a b/vpn"), "harrowlyne-x"),
            (std::vector<std::string>{"--privileged-helper", "/home/a b/vpn", "", "harrowlyne-x"}));
}

TEST_F(HelperLaunch, ReleaseBuildsRunOnlyAChosenProgramRootControls) {
  const fs::path program = dir / "bin/app";
  fs::create_directories(program.parent_path());
  test::write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  EXPECT_EQ(chosen_helper_executable(program.string(), true).value(), program);
  EXPECT_EQ(chosen_helper_executable("relative/app", false).value(),
            fs::current_path() / "relative/app");

  ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
  EXPECT_EQ(chosen_helper_executable(program.string(), false).value(), program);
  auto refused = chosen_helper_executable(program.string(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            AppError::io("cannot locate the application binary: " + program.string() +
                         " is not a program only root can change"));
}

// The client talks only to the helper it started: an endpoint that another process made, or a
// told name that is none, is refused before any request goes out, and nothing is left running.
TEST_F(HelperLaunch, OnlyTheStartedProcessesOwnEndpointIsUsed) {
  struct Row {
    std::string body;
    AppError error;
  };
  const Row rows[] = {
      // The helper runs beside what the elevation program became: its endpoint is another
      // process's.
      {"export PKEXEC_UID=\"$(id -u)\"\n\"$@\" &\nexec sleep 30",
       AppError::io("the helper's endpoint is not the helper this app started")},
      {"echo ../../tmp/x\nexec sleep 30", AppError::io("the helper told no endpoint")},
  };
  for (const Row& row : rows) {
    auto started = start_helper(config(elevator(row.body)).launch);
    ASSERT_FALSE(started.ok()) << row.body;
    EXPECT_EQ(started.error(), row.error) << row.body << ": " << debug_app_error(started.error());
    const pid_t launched = helper_pid(launches().size() - 1);
    EXPECT_TRUE(test::process_ended(launched, test::kHangGuard)) << row.body;
  }
}

TEST_F(HelperLaunch, ChannelClockStartsOncePromptIsPast) {
  // The user takes longer over the prompt than the channel may take to appear afterwards.
  PrivilegedRequestsConfig c =
      config(elevator("sleep 2\nexport PKEXEC_UID=\"$(id -u)\"\nexec \"$@\""));
  c.launch.pipe_timeout = 1s;
  PrivilegedRequests requests(c);
  EXPECT_TRUE(requests.ensure_helper_ready().ok());
}

TEST_F(HelperLaunch, HelperWithoutAChannelIsEndedAfterTheTimeOut) {
  const fs::path app = dir / "mute app";
  test::write_file(app, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(app, fs::perms(0755));
  ::setenv("HARROWLYNE_HELPER_EXE", app.c_str(), 1);
  PrivilegedRequestsConfig c = config(approving_elevator());
  c.launch.pipe_timeout = 1s;
  auto started = start_helper(c.launch);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(started.error().text().starts_with("could not reach the helper (error "))
      << started.error().text();
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(helper_pid(0))));
}

TEST_F(HelperLaunch, SilentHelperIsReplacedAndTheRequestSentAgain) {
  PrivilegedRequestsConfig c = config(approving_elevator());
  c.reply_timeout = 1s;
  PrivilegedRequests requests(c);
  ASSERT_TRUE(requests.ensure_helper_ready().ok());
  const pid_t silent = helper_pid(0);
  ASSERT_EQ(::kill(silent, SIGSTOP), 0);  // alive, but it will never answer

  auto reply = requests.helper_request("__ping", {}, false);
  ASSERT_TRUE(reply.ok()) << debug_app_error(reply.error());
  EXPECT_EQ(reply->code, 0);
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(silent)));  // given 2 s, then ended
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(helper_pid(1))));
}

TEST_F(HelperLaunch, HelperThatEndedIsReplacedOnceAtTheNextRequest) {
  PrivilegedRequests requests(config(approving_elevator()));
  ASSERT_TRUE(requests.ensure_helper_ready().ok());
  const pid_t first = helper_pid(0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);  // ended from outside
  ASSERT_TRUE(test::process_ended(first, test::kHangGuard));
  EXPECT_TRUE(requests.helper_running());  // the slot is not tested until it is used

  ASSERT_TRUE(requests.ensure_helper_ready().ok());
  ASSERT_TRUE(requests.ensure_helper_ready().ok());
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(HelperLaunch, SessionNamesAHelperThatEndedDuringUse) {
  auto session = start_helper(config(approving_elevator()).launch);
  ASSERT_TRUE(session.ok()) << debug_app_error(session.error());
  ASSERT_EQ(::kill(helper_pid(0), SIGKILL), 0);
  auto reply = send_helper_request(*session, "__ping", {}, false, test::kHangGuard);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), AppError::command("The elevated helper did not start (exit code 137)."));
  drop_helper_session(*session);

  HelperSession closed;
  EXPECT_EQ(send_helper_request(closed, "__ping", {}, false, 1s).error(),
            AppError::privileges_required());
}

TEST_F(HelperLaunch, ClosingWaitsForTheHelperThenEndsAHangingOne) {
  auto session = start_helper(config(approving_elevator()).launch);
  ASSERT_TRUE(session.ok()) << debug_app_error(session.error());
  close_helper_session(*session);
  // The helper saw its channel close and ended by itself.
  ASSERT_TRUE(session->process);
  EXPECT_EQ(session->process->exit_code(), 0);

  auto hanging = start_helper(config(approving_elevator()).launch);
  ASSERT_TRUE(hanging.ok()) << debug_app_error(hanging.error());
  const pid_t pid = helper_pid(1);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  close_helper_session(*hanging);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(hanging->process);  // terminated and forgotten
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(pid)));
}

TEST_F(HelperLaunch, RootClientStartsTheHelperDirectly) {
  PrivilegedRequestsConfig c = config(elevator("exit 127"), /*elevated=*/true);
  auto session = start_helper(c.launch);
  ASSERT_TRUE(session.ok()) << debug_app_error(session.error());
  auto reply = send_helper_request(*session, "__ping", {}, false, test::kHangGuard);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->code, 0);
  EXPECT_TRUE(launches().empty());  // no elevator
  drop_helper_session(*session);
}

TEST_F(HelperLaunch, ElevatedClientActsItselfWithoutAHelper) {
  PrivilegedRequestsConfig c = config(elevator("exit 127"), /*elevated=*/true);
  int adapters = 0;
  std::vector<std::pair<std::uint32_t, bool>> kills;
  c.ensure_tunnel_adapter = [&] {
    ++adapters;
    return Status{};
  };
  c.terminate_process = [&](std::uint32_t pid, bool force) {
    kills.emplace_back(pid, force);
    return Status{};
  };
  PrivilegedRequests requests(c);
  EXPECT_TRUE(requests.ensure_helper_ready().ok());
  EXPECT_TRUE(requests.create_tunnel_device().ok());
  EXPECT_TRUE(requests.kill_process_privileged(4242, true).ok());
  EXPECT_EQ(adapters, 1);
  EXPECT_EQ(kills, (std::vector<std::pair<std::uint32_t, bool>>{{4242, true}}));
  EXPECT_FALSE(requests.helper_running());
  EXPECT_TRUE(launches().empty());
}

TEST_F(HelperLaunch, RefusedVerbIsACommandFailureWithTheHelpersText) {
  PrivilegedRequests requests(config(approving_elevator()));
  Status killed = requests.kill_process_privileged(1, false);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), AppError::command("__kill request refused: refusing to signal PID 1"));
  EXPECT_EQ(display_app_error(killed.error()),
            "Tunnel command failed: __kill request refused: refusing to signal PID 1");
}

// The device is made by the helper inside a network namespace of its own (with its own /sys), so
// the machine's interfaces are untouched.
TEST_F(HelperLaunch, CreateDeviceThroughTheHelperInANamespace) {
  if (!fs::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun on this machine";
  const fs::path report = dir / "report";
  const fs::path script = approving_elevator();
  const pid_t child = test::fork_alone();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ostringstream out;
    int code = 0;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      out << "namespace setup failed: " << std::strerror(errno);
      code = 2;
    } else {
      PrivilegedRequests requests(config(script));
      Status created = requests.create_tunnel_device();
      const auto counters = SysfsInterfaceTable().counters("Harrowlyne");
      if (!created.ok()) {
        out << "create: " << debug_app_error(created.error());
        code = 1;
      } else if (!network_interface_exists("harrowlyne")) {
        out << "the interface does not exist";
        code = 1;
      } else if (find_tunnel_interface()) {
        out << "a device no engine holds counts as the tunnel";
        code = 1;
      } else if (!counters || interface_traffic_counters("Harrowlyne") != *counters) {
        out << "the counters cannot be read";
        code = 1;
      }
    }
    test::write_file(report, out.str());
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(report);
}

}  // namespace
}  // namespace hl
