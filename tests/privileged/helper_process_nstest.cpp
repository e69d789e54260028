// The real helper process: who may talk to it, its verbs and refusal rows, the tunnel device, and
// the reply rows of engine starts (with stand-in engines mounted over the real one in a private
// mount namespace).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "helper_fixture.h"
#include "platform/engine_lookup.h"
#include "privileged/ipc/helper_transport.h"
#include "support/elevation.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace hl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::Request;
using ipc::Response;

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_privileges()) GTEST_SKIP() << *why;
  }
};

// A client that is not the helper's parent: connects, sends "__ping", prints what came back.
std::string foreign_client(const std::string& name, const std::string& as_user = "") {
  static constexpr const char* kScript =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      "  s.connect(sys.argv[1])\n"
      "except OSError as e:\n"
      "  print('connect failed', e.errno); sys.exit(2)\n"
      "try:\n"
      "  s.sendall(b'{\"program\":\"__ping\",\"args\":[]}\\n')\n"
      "  d=s.recv(100)\n"
      "except OSError:\n"
      "  d=b''\n"
      "print('reply', d.decode() if d else 'closed')\n";
  const std::string prefix =
      as_user.empty() ? ""
                      : "setpriv --reuid=" + as_user + " --regid=" + as_user + " --clear-groups ";
  std::string output;
  run_shell(prefix + "/usr/bin/python3 -c \"$(cat <<'PY'\n" + std::string(kScript) +
                "PY\n)\" /run/harrowlyne/" + name,
            &output);
  return output;
}

Response ok(std::string out = "") {
  return {0, std::move(out), ""};
}
Response refused(const std::string& program, const std::string& reason) {
  return {126, "", program + " request refused: " + reason};
}

TEST_F(HelperProcess, WithoutElevationItSaysSoAndMakesNoEndpoint) {
  const std::string name = "harrowlyne-" + std::string(32, 'a');
  std::string output;
  const int code = run_shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + helper_under_test() + " - '' " + name,
      &output);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, "harrowlyne helper must run with elevation\n");
  EXPECT_FALSE(fs::exists("/run/harrowlyne/" + name));
}

// Where root may not raise a limit (a container that withholds the right), the helper keeps what
// its user set before she started it. One below what its own work needs refuses the start, named,
// before anything is written as root: a file size of one block ended it halfway through writing
// its user's pinned profile. The helper's /run is an empty folder of the test's, so that nothing
// it makes there is missed. The user's ordinary limits, and those just at its needs, start it.
TEST_F(HelperProcess, ALimitItMayNotRaiseBelowItsNeedsRefusesItsStart) {
  const std::string raised_only_as_set = " setpriv --bounding-set -sys_resource -- \"$0\" \"$@\"";
  const auto refusal = [](const std::string& limits, const char* them) {
    return "harrowlyne helper cannot start: " + limits +
           " (set before the helper started, and the helper may not raise " + them + ")\n";
  };
  // A sanitizer's runtime reserves terabytes of address space and data: it cannot start under
  // any limit of either, so those rows are the plain build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kMemoryRows = false;
#else
  constexpr bool kMemoryRows = true;
#endif
  const struct {
    const char* name;
    const char* limits;  // prlimit's, soft and hard alike
    std::string refusal;
    // What it needs of its address space and data follows from what it has mapped: "<N>" there.
    bool memory = false;
  } refused[] = {
      {"file size of one block", "--fsize=1024",
       refusal("its limit of file size is 1024 bytes and it needs at least 2097152 bytes", "it")},
      {"open files", "--nofile=32",
       refusal("its limit of open files is 32 and it needs at least 1024", "it")},
      {"processes", "--nproc=32",
       refusal("its limit of processes is 32 and it needs at least 64", "it")},
      {"CPU time", "--cpu=3600",
       refusal("its limit of CPU time is 3600 seconds and it needs no limit", "it")},
      {"two at once", "--nofile=32 --fsize=2097151",
       refusal("its limit of file size is 2097151 bytes and it needs at least 2097152 bytes; its "
               "limit of open files is 32 and it needs at least 1024",
               "them")},
      // The guard's file reads alone take 64 KiB: it was killed as the tunnel came up.
      {"a stack of 64 KiB", "--stack=65536",
       refusal("its limit of stack size is 65536 bytes and it needs at least 1048576 bytes", "it")},
      // A page short: a sanitizer's runtime cannot start under a limit that is not whole pages.
      {"a stack just short", "--stack=1044480",
       refusal("its limit of stack size is 1044480 bytes and it needs at least 1048576 bytes",
               "it")},
      {"no pending signals", "--sigpending=0",
       refusal("its limit of pending signals is 0 and it needs at least 1024", "it")},
      // Enough to load it and start, not to work.
      {"address space", "--as=67108864",
       refusal("its limit of address space is 67108864 bytes and it needs at least <N> bytes",
               "it"),
       true},
      {"data", "--data=8388608",
       refusal("its limit of data size is 8388608 bytes and it needs at least <N> bytes", "it"),
       true},
  };
  for (const auto& row : refused) {
    if (row.memory && !kMemoryRows) continue;
    SCOPED_TRACE(row.name);
    const TempDir run;
    HelperUnderTest helper({.setup = "mount --bind " + run.path().string() +
                                     " /run && exec prlimit " + row.limits + raised_only_as_set});
    EXPECT_EQ(helper.wait_exit(kHangGuard), 1);
    const std::string said = helper.error_output();
    const std::string heard =
        row.memory ? std::regex_replace(said, std::regex("needs at least [0-9]+ bytes"),
                                        "needs at least <N> bytes")
                   : said;
    EXPECT_NE(heard.find(row.refusal), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot start"), said.rfind("cannot start")) << "said once: " << said;
    EXPECT_TRUE(fs::is_empty(run.path()))
        << "made in its /run: " << fs::directory_iterator(run.path())->path();
  }

  const struct {
    const char* name;
    std::string limits;
  } started[] = {
      {"a user's ordinary limits",
       "--fsize=unlimited --nofile=4096 --nproc=4096 --cpu=unlimited --stack=8388608" +
           std::string(kMemoryRows ? " --as=unlimited --data=unlimited" : "")},
      {"just what it needs",
       "--fsize=2097152 --nofile=1024 --nproc=64 --cpu=unlimited --stack=1048576 "
       "--sigpending=1024" +
           std::string(kMemoryRows ? " --as=1073741824 --data=1073741824" : "")},
  };
  for (const auto& row : started) {
    SCOPED_TRACE(row.name);
    HelperUnderTest helper({.setup = "exec prlimit " + row.limits + raised_only_as_set});
    ASSERT_TRUE(helper.connect()) << helper.error_output();
    EXPECT_EQ(helper.send({"__ping", {}, false}), ok("pong\n"));
    EXPECT_EQ(helper.finish(), 0);
    EXPECT_EQ(helper.error_output().find("cannot start"), std::string::npos)
        << helper.error_output();
  }
}

// A name on the command line is one every user can read there and take first: the helper takes
// none, and makes its endpoint under a fresh name of its own, told only on its standard output.
TEST_F(HelperProcess, NamesItsEndpointItselfAndTakesNoneFromItsCommandLine) {
  const std::string given = ipc::new_helper_pipe_name();
  for (const std::string& endpoint : {given, std::string("../../tmp/x")}) {
    HelperUnderTest helper({.endpoint = endpoint});
    EXPECT_EQ(helper.wait_exit(test::kHangGuard), 1) << endpoint;
    EXPECT_EQ(helper.error_output(),
              "harrowlyne helper could not listen: I/O error: the helper names its endpoint "
              "itself: its last argument must be -\n");
  }
  EXPECT_FALSE(fs::exists("/run/harrowlyne/" + given));

  HelperUnderTest first({});
  HelperUnderTest second({});
  ASSERT_TRUE(first.wait_for_endpoint()) << first.error_output();
  ASSERT_TRUE(second.wait_for_endpoint()) << second.error_output();
  EXPECT_NE(first.name(), second.name());
  for (HelperUnderTest* helper : {&first, &second}) {
    ASSERT_TRUE(helper->connect()) << helper->error_output();
    EXPECT_EQ(helper->send({"__ping", {}, false}), ok("pong\n"));
    EXPECT_EQ(helper->finish(), 0);
  }
}

TEST_F(HelperProcess, OnlyTheClientThatStartedItIsServed) {
  HelperUnderTest helper({});
  ASSERT_TRUE(helper.wait_for_endpoint()) << helper.error_output();
  struct stat st {};
  ASSERT_EQ(::lstat(("/run/harrowlyne/" + helper.name()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);

  // Another user cannot even open the socket.
  const std::string other = foreign_client(helper.name(), "65534");
  EXPECT_NE(other.find("connect failed 13"), std::string::npos) << other;
  // The right user in a process that did not start the helper is refused by the peer check.
  const std::string sibling = foreign_client(helper.name());
  EXPECT_EQ(sibling, "reply closed\n");
  EXPECT_NE(
      helper.error_output().find("harrowlyne helper refused a client that did not start it\n"),
      std::string::npos);

  ASSERT_TRUE(helper.connect());
  EXPECT_EQ(helper.send({"__ping", {}, false}), ok("pong\n"));
  // Once served, nobody else can connect.
  EXPECT_FALSE(fs::exists("/run/harrowlyne/" + helper.name()));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(HelperProcess, ServesTheUserTheElevationPromptRecorded) {
  HelperUnderTest helper({.env = {"PKEXEC_UID=65534"}});
  ASSERT_TRUE(helper.wait_for_endpoint()) << helper.error_output();
  struct stat st {};
  ASSERT_EQ(::lstat(("/run/harrowlyne/" + helper.name()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Its parent runs as root, not as that user: refused, and the helper waits on.
  ASSERT_TRUE(helper.connect());
  EXPECT_EQ(helper.send({"__ping", {}, false}).code, 9999);
  EXPECT_NE(helper.error_output().find("refused a client that did not start it"),
            std::string::npos);
  EXPECT_FALSE(helper.wait_exit(100ms));
}

// A client of an ordinary user that met the endpoint while it was still root's would be refused
// for good: the endpoint shows up at its name only once it is the user's and listening.
TEST_F(HelperProcess, EndpointAppearsAtItsNameAlreadyTheUsers) {
  ASSERT_EQ(run_shell("mkdir -p -m 0711 /run/harrowlyne"), 0);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, "/run/harrowlyne", IN_CREATE | IN_MOVED_TO), 0);
  HelperUnderTest helper({.env = {"PKEXEC_UID=65534"}});
  ASSERT_TRUE(helper.wait_for_endpoint()) << helper.error_output();
  // The first event that names the endpoint puts it there whole.
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  ::close(watch);
  std::optional<std::uint32_t> first;
  for (ssize_t at = 0; at < n && !first;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0 && helper.name() == event->name) first = event->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(*first & (IN_CREATE | IN_MOVED_TO), std::uint32_t{IN_MOVED_TO});
  EXPECT_EQ(foreign_client(helper.name(), "65534"), "reply closed\n")
      << "connected (and refused only by the peer check, its parent being the test)";
}

// Meeting a helper's endpoint that is not (yet) its own, the client tries again within its time.
TEST_F(HelperProcess, ClientRetriesAnEndpointNotYetItsOwn) {
  ASSERT_EQ(run_shell("mkdir -p -m 0711 /run/harrowlyne"), 0);
  const std::string name = ipc::new_helper_pipe_name();
  const std::string path = "/run/harrowlyne/" + name;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const mode_t mask = ::umask(0177);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::umask(mask);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string output;
  std::thread client([&] {
    run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + helper_under_test() +
                  " --client " + name + " hello",
              &output);
  });
  std::this_thread::sleep_for(500ms);  // the client meets a root-only endpoint meanwhile
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  pollfd waiting{listener, POLLIN, 0};
  const int served =
      ::poll(&waiting, 1, 10000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (served < 0) client.join();
  ASSERT_GE(served, 0) << "the client gave up: " << output;
  ipc::PipeConnection connection(served);
  const auto line = ipc::read_pipe_line(connection, test::kHangGuard);
  ASSERT_TRUE(line.ok() && *line);
  EXPECT_EQ(**line, "hello");
  ASSERT_TRUE(ipc::write_pipe_line(connection, "welcome").ok());
  client.join();
  EXPECT_EQ(output, "welcome\n");
  ::close(listener);
  ::unlink(path.c_str());
}

// A helper killed before its client came leaves its endpoint behind: the next helper's start
// removes such leftovers, and nothing else.
TEST_F(HelperProcess, StartSweepsEndpointsWhoseHelperIsGone) {
  auto killed = std::make_unique<HelperUnderTest>(HelperUnderTest::Options{});
  ASSERT_TRUE(killed->wait_for_endpoint()) << killed->error_output();
  const std::string left = "/run/harrowlyne/" + killed->name();
  ::kill(killed->pid(), SIGKILL);
  ASSERT_TRUE(killed->wait_exit(5s));
  ASSERT_TRUE(fs::exists(left));
  // Kept: a live helper's endpoint, one being made just now, and what is no endpoint at all.
  HelperUnderTest live({});
  ASSERT_TRUE(live.wait_for_endpoint()) << live.error_output();
  const auto socket_at = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
  };
  const std::string fresh = "/run/harrowlyne/" + ipc::new_helper_pipe_name() + ".making";
  const std::string abandoned = "/run/harrowlyne/" + ipc::new_helper_pipe_name() + ".making";
  socket_at(fresh);
  socket_at(abandoned);
  const timespec long_ago[2] = {{0, UTIME_OMIT}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, abandoned.c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
  socket_at("/run/harrowlyne/harrowlyne-notes");
  const std::string plain_file = "/run/harrowlyne/" + ipc::new_helper_pipe_name();
  write_file(plain_file, "a file by that name");

  HelperUnderTest next({});
  ASSERT_TRUE(next.connect()) << next.error_output();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists("/run/harrowlyne/" + live.name()));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists("/run/harrowlyne/harrowlyne-notes"));
  EXPECT_TRUE(fs::exists(plain_file));
  EXPECT_EQ(next.finish(), 0);
  ASSERT_TRUE(live.connect()) << "the live helper still serves its client";
  EXPECT_EQ(live.finish(), 0);
}

// A root client killed before it connected takes its helper along, and the endpoint goes with
// the helper: no later helper's start may ever come to sweep it.
TEST_F(HelperProcess, ClientKilledBeforeItConnectsLeavesNoEndpoint) {
  HelperUnderTest helper({.parent_of_its_own = true});
  ASSERT_TRUE(helper.wait_for_endpoint()) << helper.error_output();
  const fs::path endpoint = "/run/harrowlyne/" + helper.name();
  ASSERT_TRUE(fs::exists(endpoint));
  ASSERT_EQ(::kill(helper.pid(), SIGKILL), 0);  // the helper's parent, its client
  ASSERT_TRUE(helper.wait_exit(kHangGuard));
  EXPECT_TRUE(eventually([&] { return !fs::exists(endpoint); }, kHangGuard));
  std::error_code ignored;
  fs::remove(endpoint, ignored);
}

// Nobody came (the app gave up, or hangs): the helper ends by itself, its endpoint with it.
TEST_F(HelperProcess, HelperWithoutAClientEndsAfterItsArrivalLimit) {
  HelperUnderTest helper({});
  ASSERT_TRUE(helper.wait_for_endpoint()) << helper.error_output();
  EXPECT_EQ(helper.wait_exit(ipc::kHelperArrivalLimit + 2s), 1);
  EXPECT_FALSE(fs::exists("/run/harrowlyne/" + helper.name()));
  EXPECT_NE(helper.error_output().find("no app connected within 10 s"), std::string::npos)
      << helper.error_output();
}

TEST_F(HelperProcess, VerbsAndRefusalRows) {
  HelperUnderTest helper({});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  EXPECT_EQ(helper.send({"__ping", {"ignored", "args"}, false}), ok("pong\n"));

  // Blank lines get no reply: the next reply belongs to the next request.
  ASSERT_TRUE(ipc::write_pipe_line(helper.connection(), "   ").ok());
  ASSERT_TRUE(ipc::write_pipe_line(helper.connection(), "").ok());
  EXPECT_EQ(helper.send({"__kill", {}, false}),
            refused("__kill", "exactly one PID and a force flag are required"));

  const Response malformed = helper.send_line(R"({"program":"__ping"})");
  EXPECT_EQ(malformed.code, 125);
  EXPECT_EQ(malformed.out, "");
  EXPECT_TRUE(malformed.err.starts_with("malformed request: missing field `args`"))
      << malformed.err;
  EXPECT_EQ(helper.send_line("not json").code, 125);

  for (const char* program : {"cmd", "OpenVPN", "openvpn.exe", "/usr/sbin/openvpn", "", "sh"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(helper.send({program, {"--config", "/x"}, false}),
              (Response{126, "", std::string(program) + " is not permitted"}));
  }
  EXPECT_EQ(helper.send({"openvpn", {"--config", "/x"}, true}),
            refused("openvpn", "no configuration directory is set"));

  struct KillCase {
    std::vector<std::string> args;
    Response expected;
  };
  const KillCase kills[] = {
      {{"5"}, refused("__kill", "exactly one PID and a force flag are required")},
      {{"5", "1", "x"}, refused("__kill", "exactly one PID and a force flag are required")},
      {{"5", "yes"}, refused("__kill", "the force flag must be 0 or 1")},
      {{"12a", "1"}, refused("__kill", "12a is not a PID")},
      {{"+-3", "1"}, refused("__kill", "+-3 is not a PID")},
      {{"99999999999999999999", "0"}, refused("__kill", "99999999999999999999 is not a PID")},
      {{"1", "1"}, refused("__kill", "refusing to signal PID 1")},
      {{"+1", "0"}, refused("__kill", "refusing to signal PID 1")},
      {{"0", "1"}, refused("__kill", "PID must be positive")},
      {{"-7", "0"}, refused("__kill", "PID must be positive")},
      {{"4294967296", "0"}, refused("__kill", "4294967296 is not a PID")},
      // Above the largest PID the system hands out: no such process can exist, so it is gone.
      {{"2147483648", "1"}, ok()},
      {{"4294967295", "0"}, ok()},
  };
  for (const KillCase& c : kills) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(helper.send({"__kill", c.args, false}), c.expected);
  }

  // A process that is not its engine is left alone.
  const pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(1);
  }
  EXPECT_EQ(helper.send({"__kill", {std::to_string(other), "1"}, false}),
            refused("__kill", "PID " + std::to_string(other) + " is not a Harrowlyne engine"));
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the foreign process was stopped";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
  // A PID that no longer runs: nothing to stop.
  EXPECT_EQ(helper.send({"__kill", {"+" + std::to_string(other), "0"}, false}), ok());

  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(HelperProcess, CreateDeviceMakesAPersistentTunAndReusesIt) {
  // A stale link of that name that is no TUN device is replaced.
  HelperUnderTest helper({.setup = "ip link add Harrowlyne type veth peer name hl-peer"});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  const std::string show =
      "nsenter -t " + std::to_string(helper.pid()) + " -n ip -d link show Harrowlyne";
  std::string before;
  run_shell(show, &before);
  ASSERT_NE(before.find("veth"), std::string::npos) << before;

  EXPECT_EQ(helper.send({"__create-device", {"ignored"}, false}), ok());
  std::string after;
  ASSERT_EQ(run_shell(show, &after), 0);
  EXPECT_NE(after.find("tun type tun"), std::string::npos) << after;
  EXPECT_NE(after.find("persist on"), std::string::npos) << after;

  // Held once, the device is reused without going back to the driver.
  ASSERT_EQ(run_shell("nsenter -t " + std::to_string(helper.pid()) +
                      " -m mount --bind /dev/null /dev/net/tun"),
            0);
  EXPECT_EQ(helper.send({"__create-device", {}, false}), ok());
  std::string again;
  run_shell(show, &again);
  EXPECT_EQ(again.substr(0, again.find("link/")), after.substr(0, after.find("link/")));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(HelperProcess, CreateDeviceFailureIsReportedWithTheSystemError) {
  // A null device in place of the TUN driver refuses the device request.
  HelperUnderTest helper({.setup = "mount --bind /dev/null /dev/net/tun"});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  EXPECT_EQ(
      helper.send({"__create-device", {}, false}),
      (Response{1, "",
                "Tunnel command failed: could not create the Harrowlyne tunnel adapter (error 25). "
                "Check that the Harrowlyne engine is installed and try again."}));
  EXPECT_EQ(helper.finish(), 0);
}

// Engine starts with stand-ins for the engine mounted over /usr/sbin/openvpn.
class EngineRows : public HelperProcess {
 protected:
  void SetUp() override {
    HelperProcess::SetUp();
    if (IsSkipped()) return;
    folder_ = dir_.path() / "vpn";
    fs::create_directories(folder_);
    write_file(folder_ / "openvpn.conf", "client\nremote 127.0.0.1 1\n");
    write_file(folder_ / "openvpn.auth", "user\npass\n");
    fs::permissions(dir_.path(), fs::perms(0755));
  }
  // A root-owned executable stand-in with this content, mounted over the engine.
  std::string stand_in(const std::string& content) {
    const auto path = dir_.path() / ("engine" + std::to_string(++engines_));
    write_file(path, content);
    fs::permissions(path, fs::perms(0755));
    return "mount --bind " + path.string() + " /usr/sbin/openvpn";
  }
  std::vector<std::string> args() const {
    const auto in = [&](const char* name) { return (folder_ / name).string(); };
    return {"--config",
            in("openvpn.conf"),
            "--auth-user-pass",
            in("openvpn.auth"),
            "--writepid",
            in("openvpn.pid"),
            "--log",
            in("openvpn.log"),
            "--status",
            in("openvpn.status"),
            "1",
            "--verb",
            "3",
            "--dev",
            "Harrowlyne",
            "--dev-type",
            "tun"};
  }
  Response run(const std::string& setup, bool detach) {
    HelperUnderTest helper({.folder = folder_.string(), .setup = setup});
    if (!helper.connect()) return {9999, "", helper.error_output()};
    Response reply = helper.send({"openvpn", args(), detach});
    EXPECT_EQ(helper.finish(), 0);
    return reply;
  }

  TempDir dir_;
  fs::path folder_;
  int engines_ = 0;
};

TEST_F(EngineRows, NoEngineAtAll) {
  EXPECT_EQ(run("mount --bind /dev/null /usr/sbin/openvpn", true),
            (Response{127, "", "openvpn is not installed"}));
}

TEST_F(EngineRows, EngineThatCannotBeExecuted) {
  const Response reply = run(stand_in("not a program\n"), true);
  EXPECT_EQ(reply.code, 127);
  EXPECT_EQ(reply.err, "could not start /usr/sbin/openvpn: Exec format error (error 8)");
}

TEST_F(EngineRows, RunFolderThatCannotBeWritten) {
  const std::string setup =
      stand_in("#!/bin/sh\nexit 0\n") +
      "\nmkdir -p /run/harrowlyne/0 && mount -t tmpfs -o ro,mode=0711 none /run/harrowlyne/0";
  // The reply says why, not only that it failed.
  const Response reply = run(setup, true);
  EXPECT_EQ(reply.code, 127);
  EXPECT_TRUE(reply.err.starts_with("could not run openvpn: ")) << reply.err;
  EXPECT_NE(reply.err.find("Read-only file system (error 30)"), std::string::npos) << reply.err;
}

TEST_F(EngineRows, WaitedRunReportsExitCodeAndOutputWithTheRewrittenCommandLine) {
  // The credentials wait for the engine on the descriptor its command line names.
  const Response reply =
      run(stand_in("#!/bin/sh\necho \"$@\"\ncat /proc/self/fd/3\nprintf e >&2\nexit 3\n"), false);
  EXPECT_EQ(reply.code, 3);
  EXPECT_EQ(reply.err, "e");
  EXPECT_EQ(reply.out,
            "--log /run/harrowlyne/0/openvpn.log --nobind --config /run/harrowlyne/0/openvpn.conf "
            "--auth-user-pass /proc/self/fd/3 --writepid /run/harrowlyne/0/openvpn.pid "
            "--status /run/harrowlyne/0/openvpn.status 1 --dev Harrowlyne --dev-type tun "
            "--verb 3 --mute 100 --script-security 1\nuser\npass\n");
}

TEST_F(EngineRows, WaitedRunEndedBySignalAndCappedOutput) {
  const Response reply =
      run(stand_in("#!/bin/sh\nhead -c 400000 /dev/zero | tr '\\0' x\nkill -9 $$\n"), false);
  EXPECT_EQ(reply.code, 128 + 9);
  EXPECT_EQ(reply.out, std::string(256 * 1024, 'x'));
}

TEST_F(EngineRows, WaitedRunEndsWithTheHelperWhenTheClientCloses) {
  const fs::path pid_file = dir_.path() / "stand-in.pid";
  HelperUnderTest helper(
      {.folder = folder_.string(),
       .setup = stand_in("#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec sleep 30\n")});
  ASSERT_TRUE(helper.connect()) << helper.error_output();
  ASSERT_TRUE(
      ipc::write_pipe_line(helper.connection(), ipc::encode_request({"openvpn", args(), false}))
          .ok());
  pid_t engine = 0;
  for (int i = 0; i < 500 && engine == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    engine = std::atoi(read_file(pid_file).c_str());
  }
  ASSERT_GT(engine, 0);
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(helper.finish(1s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s);
  EXPECT_NE(::kill(engine, 0), 0) << "the waited engine outlived its helper";
}

TEST_F(EngineRows, EngineEnvironmentIsFixed) {
  const Response reply = run(stand_in("#!/bin/sh\nenv | sort\npwd\n"), false);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.out, "LC_ALL=C\nPATH=" + helper_child_path() +
                           "\nPWD=/run/harrowlyne/0\n/run/harrowlyne/0\n");
}

}  // namespace
}  // namespace hl::test
