// The client as its users run it: an ordinary user, elevation through the real pkexec and polkit,
// the real helper and engine against the private OpenVPN server. The client is the application
// binary's line-driven client mode (helper_app_main.cpp), run as a test user.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "platform/dns_guard_state.h"
#include "platform/process_control.h"
#include "privileged/engine_host.h"
#include "privileged/helper_launch.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/profile_check.h"
#include "privileged/profile_remotes.h"
#include "privileged/request_execution.h"
#include "privileged/tunnel_guard.h"
#include "services/openvpn/config_filter.h"
#include "services/openvpn/engine_log.h"
#include "support/elevation.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::engines_of;
using ::testing::SizeIs;

// Field `number` (as proc(5) counts them) of /proc/<pid>/stat.
std::string stat_field(pid_t pid, int number) {
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int index = 3; index <= number; ++index)
    fields >> field;
  return field;
}

// The value of the line that starts with `key` in `file`, from the first non-blank after the key.
std::string line_value(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    const auto value = line.find_first_not_of(" \t", key.size());
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "(no " + std::string(key) + ")";
}

// Whether `signal_number` is set in the signal mask `key` ("ShdPnd:", "SigCgt:") of the process.
bool signal_in_mask(pid_t pid, std::string_view key, int signal_number) {
  const std::string mask = line_value("/proc/" + std::to_string(pid) + "/status", key);
  return !mask.empty() && mask.find_first_not_of("0123456789abcdef") == std::string::npos &&
         (std::stoull(mask, nullptr, 16) >> (signal_number - 1) & 1) != 0;
}

// Whether `signal_number` waits, sent to the process as a whole, for the process to take it.
bool signal_waits(pid_t pid, int signal_number) {
  return signal_in_mask(pid, "ShdPnd:", signal_number);
}

// Whether the engine's own start is over: it catches SIGUSR1 from then on.
bool engine_start_over(pid_t engine) {
  return signal_in_mask(engine, "SigCgt:", SIGUSR1);
}

// The processors a process that asks for every one of them is given here (a cpuset may allow
// fewer than the machine has), whatever this test process was pinned to: a thread of its own asks.
std::string every_allowed_processor() {
  std::string allowed;
  std::thread asker([&] {
    cpu_set_t all;
    std::memset(&all, 0xff, sizeof all);
    if (::sched_setaffinity(0, sizeof all, &all) != 0) return;
    allowed = line_value("/proc/thread-self/status", "Cpus_allowed_list:");
  });
  asker.join();
  return allowed;
}

// Where the cgroup v2 hierarchy is mounted whole, when it is.
std::optional<fs::path> cgroup2_root() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto separator = line.find(" - cgroup2 ");
    if (separator == std::string::npos) continue;
    std::istringstream fields(line.substr(0, separator));
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && root == "/") return fs::path(point);
  }
  return std::nullopt;
}

// A process's control group in the v2 hierarchy ("/a/b").
std::string cgroup_of(pid_t pid) {
  return line_value("/proc/" + std::to_string(pid) + "/cgroup", "0::");
}

// The processes whose parent is `parent` and whose real user is `uid`.
std::vector<pid_t> children_running_as(pid_t parent, uid_t uid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path status = entry.path() / "status";
    std::istringstream uids(line_value(status, "Uid:"));
    uid_t real = 0;
    if (line_value(status, "PPid:") == std::to_string(parent) && (uids >> real) && real == uid) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// Our file over one of the run's files in /etc, for as long as this lives (the run's mount
// namespace is its own). A link into the run's own /run that leads nowhere yet (a resolver
// manager's file) is given an empty file to be mounted over.
class FileOver {
 public:
  FileOver(const fs::path& file, const fs::path& ours) : target_(fs::weakly_canonical(file)) {
    if (!fs::exists(target_) && target_.string().starts_with("/run/")) {
      fs::create_directories(target_.parent_path());
      test::write_file(target_, "");
      made_ = true;
    }
    mounted_ = ::mount(ours.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~FileOver() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    if (made_) fs::remove(target_);
  }
  FileOver(const FileOver&) = delete;
  FileOver& operator=(const FileOver&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool made_ = false;
  bool mounted_ = false;
};

class UnprivilegedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    HL_REQUIRE_VPN_FIXTURE(f);
    HL_REQUIRE_ELEVATION(e);
    fixture_ = f;
    elevation_ = e;
    // Engines outlive their helpers; this process adopts them so that it can reap them (the init
    // of a test container may not), and no test meets the last one's engine.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    clients_.clear();
    if (!elevation_) return;
    // Whatever a test left running as root: its helpers and the engines of the test users and of
    // root (a client run as root).
    for (const pid_t pid : root_helpers())
      ::kill(pid, SIGKILL);
    const test::TestUser root{"root", 0, 0};
    const test::TestUser* users[] = {&elevation_->alice, &elevation_->bob, &root};
    for (const test::TestUser* user : users) {
      for (const pid_t pid : engines_of(*user))
        ::kill(pid, SIGKILL);
    }
    test::eventually(
        [&] {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return root_helpers().empty() &&
                 std::all_of(std::begin(users), std::end(users),
                             [](const test::TestUser* user) { return engines_of(*user).empty(); });
        },
        test::kHangGuard);
  }

  // A client of `user` with a data folder of its own (`folder`, else the user's name).
  test::UserProcess& start_client(const test::TestUser& user, const std::string& folder = {}) {
    const fs::path data =
        test::make_user_folder(dir_.path(), user, folder.empty() ? user.name : folder);
    working_ = data / "vpn";
    clients_.push_back(std::make_unique<test::UserProcess>(
        user, std::vector<std::string>{elevation_->exe.string(), "--client", working_.string()}));
    return *clients_.back();
  }
  // The working files of a start, written as the client would, owned by `user`.
  std::vector<std::string> write_working_files(const test::TestUser& user) {
    fs::create_directories(working_);
    const std::pair<const char*, std::string> files[] = {
        {"openvpn.conf", filter_server_config(test::read_file(fixture_->profile))},
        {"openvpn.auth", fixture_->user + "\n" + fixture_->password + "\n"},
    };
    for (const auto& [name, content] : files) {
      test::write_file(working_ / name, content);
      EXPECT_EQ(::chown((working_ / name).c_str(), user.uid, user.gid), 0);
    }
    EXPECT_EQ(::chown(working_.c_str(), user.uid, user.gid), 0);
    const auto in = [&](const char* name) { return (working_ / name).string(); };
    return {"--log",
            in("openvpn.log"),
            "--config",
            in("openvpn.conf"),
            "--writepid",
            in("openvpn.pid"),
            "--status",
            in("openvpn.status"),
            "1",
            "--auth-user-pass",
            in("openvpn.auth"),
            "--dev",
            "Harrowlyne",
            "--dev-type",
            "tun"};
  }  // A `verb` ("start" or "waited") request of the client's on freshly written working files.
  std::string engine_request(const char* verb, const test::TestUser& user) {
    std::string request = verb;
    for (const std::string& arg : write_working_files(user))
      request += " " + arg;
    return request;
  }
  // The last written working profile with `remote` for its remote line.
  void with_remote(const std::string& remote) {
    const fs::path profile = working_ / "openvpn.conf";
    test::write_file(profile, std::regex_replace(test::read_file(profile),
                                                 std::regex("remote [^\\n]*"), remote));
  }
  // A remote whose server never answers: the engine runs without ever holding the device.
  static constexpr const char* kSilentRemote = "remote 10.99.0.2 9";

  std::string connect_line(const fs::path& profile = {}) const {
    return "connect " + (profile.empty() ? fixture_->profile : profile).string() + " " +
           fixture_->user + " " + fixture_->password;
  }
  // The fixture's profile with `extra` lines, where every user can read it.
  fs::path profile_with(const std::string& name, const std::string& extra) {
    const fs::path path = dir_.path() / (name + ".ovpn");
    test::write_file(path, test::read_file(fixture_->profile) + extra);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(path, fs::perms(0644));
    return path;
  }
  // The helpers: root processes of the executable but the tunnel guards of running engines.
  std::vector<pid_t> root_helpers() const {
    std::vector<pid_t> helpers;
    for (const pid_t pid : test::root_processes_running(elevation_->exe)) {
      const std::string name = test::read_file("/proc/" + std::to_string(pid) + "/comm");
      if (name != std::string(kTunnelGuardName) + "\n") helpers.push_back(pid);
    }
    return helpers;
  }
  // The engine the user's helper reports in its run folder.
  std::optional<std::uint32_t> engine_of(const test::TestUser& user) const {
    return read_openvpn_pid(fs::path("/run/harrowlyne") / std::to_string(user.uid) /
                            std::string(kOpenVpnPidFile));
  }

  // From here on every name a look-up asks of DNS goes to a resolver that never answers (one
  // of the test's own on the run's loopback), for as long as the fixture lives.
  ::testing::AssertionResult silence_the_resolver() {
    silent_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(silent_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return ::testing::AssertionFailure() << "port 53: " << std::strerror(errno);
    }
    const fs::path resolver = dir_.path() / "resolv.conf";
    const fs::path switches = dir_.path() / "nsswitch.conf";
    test::write_file(resolver, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    test::write_file(switches, "hosts: files dns\n");
    for (const fs::path& file : {resolver, switches})
      fs::permissions(file, fs::perms(0644));
    fs::permissions(dir_.path(), fs::perms(0755));
    resolver_over_ = std::make_unique<FileOver>("/etc/resolv.conf", resolver);
    switches_over_ = std::make_unique<FileOver>("/etc/nsswitch.conf", switches);
    if (!resolver_over_->mounted() || !switches_over_->mounted()) {
      return ::testing::AssertionFailure() << "/etc: " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
  }
  // A process stopped (SIGSTOP) until the hold ends (SIGCONT).
  struct HeldProcess {
    pid_t pid = -1;
    HeldProcess() = default;
    HeldProcess(HeldProcess&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
    ~HeldProcess() {
      if (pid > 0) ::kill(pid, SIGCONT);
    }
    // Stops `process` until the hold ends, and returns once it has stopped: a signal sent to it
    // before then may still be taken first. Whether it could.
    bool hold(pid_t process) {
      if (::kill(process, SIGSTOP) != 0) return false;
      pid = process;
      return test::eventually([&] { return stat_field(process, 3) == "T"; }, test::kHangGuard);
    }
    // Ends the hold: whether the process could be let go on.
    bool let_go() { return ::kill(std::exchange(pid, -1), SIGCONT) == 0; }
  };
  // The engine, held once its own start is over: until then it may take a stop and forget it
  // (a hold there would keep a round from ever ending).
  static ::testing::AssertionResult hold_engine_once_started(pid_t engine, HeldProcess& held) {
    if (!test::eventually([&] { return engine_start_over(engine); }, test::kHangGuard)) {
      return ::testing::AssertionFailure() << "engine " << engine << " did not finish its start";
    }
    if (!held.hold(engine)) {
      return ::testing::AssertionFailure() << "not held (SIGSTOP): " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
  }
  // The engine, held early in its own start, where it takes a SIGTERM and then forgets it: as soon
  // as it catches SIGTERM, looked at without a pause (the start takes milliseconds). Whether it
  // was held there; not when its start was over before it was seen (it may be held all the same).
  static bool hold_engine_in_its_start(pid_t engine, HeldProcess& held) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    while (!signal_in_mask(engine, "SigCgt:", SIGTERM)) {
      if (std::chrono::steady_clock::now() > deadline || ::kill(engine, 0) != 0) return false;
    }
    if (engine_start_over(engine) || !held.hold(engine)) return false;
    return !engine_start_over(engine);
  }
  // The root helper that looks a name up as `user` (a child of its runs as the user), held there.
  ::testing::AssertionResult hold_helper_in_its_look_up(const test::TestUser& user,
                                                        HeldProcess& held) {
    pid_t helper = -1;
    if (!test::eventually(
            [&] {
              for (const pid_t candidate : root_helpers()) {
                if (children_running_as(candidate, user.uid).empty()) continue;
                helper = candidate;
                return true;
              }
              return false;
            },
            test::kHangGuard)) {
      return ::testing::AssertionFailure() << user.name << "'s helper did not look a name up";
    }
    if (!held.hold(helper)) {
      return ::testing::AssertionFailure() << "not held (SIGSTOP): " << std::strerror(errno);
    }
    // It reaps its look-up's child before it goes on: one still there is one it waits for.
    if (children_running_as(helper, user.uid).empty()) {
      return ::testing::AssertionFailure() << "the helper was stopped only after its look-up";
    }
    return ::testing::AssertionSuccess();
  }
  // The process root's record `name` in the user's run folder names, if any: the engine's by
  // default, or the waited run's ("waited-engine").
  std::optional<std::uint32_t> recorded_engine_of(const test::TestUser& user,
                                                  std::string_view name = kRunRecord) const {
    const auto record = parse_engine_record(test::read_file(
        fs::path("/run/harrowlyne") / std::to_string(user.uid) / std::string(name)));
    if (!record) return std::nullopt;
    return record->pid;
  }
  // The root helper of `client` (its child), once it has one.
  pid_t helper_of(const test::UserProcess& client) const {
    pid_t found = -1;
    test::eventually(
        [&] {
          for (const pid_t helper : root_helpers()) {
            if (stat_field(helper, 4) == std::to_string(client.pid())) found = helper;
          }
          return found > 0;
        },
        test::kHangGuard);
    return found;
  }
  // This process attached to the tunnel device, as a program no helper started would be; held
  // until the descriptor is closed.
  static UniqueFd attach_to_the_tunnel_device() {
    UniqueFd held(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    ifreq request{};
    std::strncpy(request.ifr_name, "Harrowlyne", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(held.get(), TUNSETIFF, &request) != 0) {
      ADD_FAILURE() << "TUNSETIFF: " << std::strerror(errno);
      return {};
    }
    return held;
  }

  fs::path working_;
  std::optional<test::VpnFixture> fixture_;
  std::optional<test::Elevation> elevation_;
  test::TempDir dir_;
  std::vector<std::unique_ptr<test::UserProcess>> clients_;
  UniqueFd silent_;
  std::unique_ptr<FileOver> resolver_over_;
  std::unique_ptr<FileOver> switches_over_;
};

TEST_F(UnprivilegedClient, ConnectsAndStopsThroughTheElevationPrompt) {
  test::UserProcess& client = start_client(elevation_->alice);
  EXPECT_EQ(client.ask(connect_line()), "ok Harrowlyne");
  ASSERT_THAT(root_helpers(), SizeIs(1)) << "one helper, approved once";
  const auto engine = engine_of(elevation_->alice);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(is_process_alive(*engine));
  EXPECT_EQ(client.ask("connected"), "yes");

  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([&] { return !is_process_alive(*engine); }, test::kHangGuard));
  EXPECT_EQ(client.ask("connected"), "no");

  // The client leaves; its helper goes with it, and nothing runs as root any more.
  client.write_line("");
  client.kill(SIGTERM);
  EXPECT_TRUE(client.wait(test::kHangGuard));
  EXPECT_TRUE(test::eventually(
      [&] { return test::root_processes_running(elevation_->exe).empty(); }, test::kHangGuard));
}

TEST_F(UnprivilegedClient, HelperEndsWithItsKilledClient) {
  const test::TestUser& user = elevation_->alice;
  for (const bool in_waited_run : {false, true}) {
    SCOPED_TRACE(in_waited_run ? "while a waited engine run is in progress" : "idle");
    test::UserProcess& client = start_client(user);
    ASSERT_EQ(client.ask("ping"), "ok");
    ASSERT_THAT(root_helpers(), SizeIs(1));
    if (in_waited_run) {
      const std::string request = engine_request("waited", user);
      ASSERT_TRUE(client.write_line(request));
      ASSERT_TRUE(test::eventually([&] { return !engines_of(user).empty(); }, test::kHangGuard));
    }
    client.kill(SIGKILL);
    ASSERT_TRUE(client.wait(test::kHangGuard));
    EXPECT_TRUE(test::eventually([&] { return root_helpers().empty(); }, test::kHangGuard));
    EXPECT_TRUE(test::eventually([&] { return engines_of(user).empty(); }, test::kHangGuard));
    clients_.clear();
  }
}

// A client that ends before it connects (killed while the prompt was open, say) leaves no helper:
// the helper cannot be signalled by it, and ends once it sees its parent gone.
TEST_F(UnprivilegedClient, HelperEndsWhenItsClientEndsBeforeConnecting) {
  // The helper tells its endpoint on its standard output: here the starter's, read by the test.
  test::UserProcess starter(elevation_->alice,
                            {"/bin/sh", "-c",
                             "/usr/bin/pkexec " + elevation_->exe.string() +
                                 " --privileged-helper - '' - & exec /bin/sleep 30"});
  const auto name = starter.read_line(test::kHangGuard);
  ASSERT_TRUE(name && ipc::is_helper_pipe_name(*name)) << name.value_or("(nothing told)");
  ASSERT_TRUE(fs::exists(fs::path("/run/harrowlyne") / *name));
  ASSERT_THAT(root_helpers(), SizeIs(1));
  starter.kill(SIGKILL);
  ASSERT_TRUE(starter.wait(test::kHangGuard));
  EXPECT_TRUE(test::eventually([&] { return root_helpers().empty(); }, test::kHangGuard));
  EXPECT_FALSE(fs::exists(fs::path("/run/harrowlyne") / *name));
}

// Another user who sees a client's elevation under way (its command line is everyone's to read in
// /proc) and starts helpers first under every name found there stops nothing: the client's own
// helper starts and serves it. The client's elevation is held at its prompt until the other user
// is done, the widest window there is.
TEST_F(UnprivilegedClient, AnotherUserCannotTakeTheHelpersNameFirst) {
  const test::TestUser& victim = elevation_->alice;
  // Found first on the victim's path: waits for a word from the test, then the real prompt.
  const fs::path bin = test::make_user_folder(dir_.path(), victim, "bin");
  const fs::path go = bin / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::chown(go.c_str(), victim.uid, victim.gid), 0);
  test::write_file(bin / "pkexec",
                   "#!/bin/sh\nread word < '" + go.string() + "'\nexec /usr/bin/pkexec \"$@\"\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));
  const fs::path data = test::make_user_folder(dir_.path(), victim, victim.name);
  test::UserProcess client(
      victim, {elevation_->exe.string(), "--client", (data / "vpn").string()},
      {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"});
  ASSERT_TRUE(client.write_line("ping"));
  UniqueFd prompt;
  ASSERT_TRUE(test::eventually(
      [&] {
        prompt.reset(::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return prompt.valid();
      },
      test::kHangGuard))
      << "the client's elevation did not start";

  // The other user reads every elevation's command line and starts a helper under each name in
  // it, through the real prompt, before the victim's is approved; and one of its own.
  static constexpr const char* kSquatter = R"(
# A helper of its own waits beside the victim's meanwhile.
/usr/bin/pkexec "$0" --privileged-helper - '' - > /dev/null &
for cmdline in /proc/[0-9]*/cmdline; do
  [ "$cmdline" = "/proc/$$/cmdline" ] && continue
  words=$(tr '\0' '\n' 2>/dev/null < "$cmdline") || continue
  case "$words" in *--privileged-helper*) ;; *) continue ;; esac
  for word in $words; do
    case "$word" in
      harrowlyne-[0-9a-f]*)
        /usr/bin/pkexec "$0" --privileged-helper - '' "$word" > /dev/null &
        echo "squat $word" ;;
    esac
  done
done
echo done
wait
)";
  test::UserProcess squatter(elevation_->bob, {"/bin/sh", "-c", kSquatter, elevation_->exe});
  std::vector<std::string> squatted;
  for (auto line = squatter.read_line(10s); line && *line != "done"; line = squatter.read_line(10s))
    squatted.push_back(line->substr(line->find(' ') + 1));
  // Its best: each of its helpers given the time to take its name.
  for (const std::string& name : squatted)
    test::eventually([&] { return fs::exists(fs::path("/run/harrowlyne") / name); }, 5s);

  ASSERT_EQ(::write(prompt.get(), "go\n", 3), 3);
  EXPECT_EQ(client.read_line(60s), "ok");
  // Its helper is the one it started: a child of the client, running as root.
  const std::vector<pid_t> helpers = root_helpers();
  EXPECT_EQ(std::count_if(helpers.begin(), helpers.end(),
                          [&](pid_t pid) {
                            const std::string stat =
                                test::read_file("/proc/" + std::to_string(pid) + "/stat");
                            // After the name in parentheses: the state, then the parent's PID.
                            std::istringstream fields(stat.substr(stat.rfind(')') + 1));
                            std::string state;
                            pid_t parent = 0;
                            fields >> state >> parent;
                            return parent == client.pid();
                          }),
            1);
}

// The engine gets its credentials whenever it reads them, also when its client and helper went
// away right after the start; and no file ever holds them.
TEST_F(UnprivilegedClient, EngineSignsInAfterItsClientLeftRightAfterTheStart) {
  const test::TestUser& user = elevation_->alice;
  test::UserProcess& client = start_client(user);
  const std::string start = engine_request("start", user);
  ASSERT_TRUE(client.write_line(start));
  const fs::path log = fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log";
  ASSERT_TRUE(test::eventually([&] { return !engines_of(user).empty(); }, test::kHangGuard));
  client.kill(SIGKILL);
  ASSERT_TRUE(client.wait(test::kHangGuard));
  EXPECT_TRUE(test::eventually([&] { return root_helpers().empty(); }, test::kHangGuard));
  EXPECT_TRUE(test::eventually(
      [&] {
        return test::read_file(log).find("Initialization Sequence Completed") != std::string::npos;
      },
      test::kHangGuard))
      << test::read_file(log);
  for (const auto& entry : fs::recursive_directory_iterator("/run/harrowlyne")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(test::read_file(entry.path()).find(fixture_->password), std::string::npos)
        << entry.path();
  }
}

// The UDP port of one of the process's sockets, from this network namespace's table.
std::optional<int> udp_port_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(test::read_file("/proc/net/udp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (inodes.contains(inode)) return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

// Sends `count` small datagrams to the local UDP `port`, in bursts the receiver can take.
void send_datagrams(int port, int count) {
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram(48, 'x');
  for (int sent = 0; sent < count; ++sent) {
    ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    if (sent % 2000 == 1999) std::this_thread::sleep_for(50ms);
  }
  ::close(sender);
}

// Anyone who can send the engine datagrams makes it log a line for each one it rejects, from the
// moment its socket exists (a local user sees a new socket of root's in /proc/net/udp): the log
// stays under its bound, what the client and the DNS guard wait for still reaches it, and the
// tunnel stays up.
TEST_F(UnprivilegedClient, AFloodOfDatagramsLeavesTheLogUnderItsBound) {
  const test::TestUser& user = elevation_->alice;
  const fs::path log = fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log";
  // About four times the bound in log lines.
  constexpr int kFlood = 60000;
  for (const bool while_connecting : {false, true}) {
    SCOPED_TRACE(while_connecting ? "flooded while it connects" : "flooded once it is up");
    test::UserProcess& client = start_client(user);
    std::thread flooder;
    if (while_connecting) {
      // The server is out of reach until the flood is over, so that it comes before the tunnel
      // is up whatever the timing; the engine sends its first packet again in a moment.
      const std::string server = fixture_->server_address + "/32";
      ASSERT_EQ(std::system(("ip route add blackhole " + server).c_str()), 0);
      flooder = std::thread([&, server] {
        std::optional<int> port;
        test::eventually(
            [&] {
              const auto engines = engines_of(user);
              if (engines.size() == 1) port = udp_port_of(engines[0]);
              return port.has_value();
            },
            20s);
        if (port) send_datagrams(*port, kFlood);
        (void)!std::system(("ip route del blackhole " + server).c_str());
      });
    }
    const auto connected = client.ask(connect_line());
    if (flooder.joinable()) flooder.join();
    ASSERT_EQ(connected, "ok Harrowlyne") << connected.value_or("no answer");
    const auto engine = engine_of(user);
    ASSERT_TRUE(engine);
    if (!while_connecting) {
      const auto port = udp_port_of(static_cast<pid_t>(*engine));
      ASSERT_TRUE(port);
      send_datagrams(*port, kFlood);
    }
    std::this_thread::sleep_for(500ms);
    const std::string text = test::read_file(log);
    EXPECT_LE(text.size(), kMaxEngineFileBytes);
    EXPECT_LT(text.size(), kMaxEngineFileBytes / 16) << "a line for every rejected packet";
    EXPECT_NE(text.find("Incoming packet rejected"), std::string::npos) << "the flood reached it";
    EXPECT_NE(text.find("Initialization Sequence Completed"), std::string::npos);
    EXPECT_EQ(client.ask("connected"), "yes");
    EXPECT_TRUE(is_process_alive(*engine));
    EXPECT_EQ(client.ask("stop"), "stopped");
    clients_.clear();
  }
}

// The root engine binds no privileged port for the user and logs no packets.
TEST_F(UnprivilegedClient, NoPrivilegedPortAndNoPacketDumps) {
  const test::TestUser& user = elevation_->alice;
  test::UserProcess& client = start_client(user);
  const auto refused = client.ask(connect_line(profile_with("bound", "lport 514\n")));
  EXPECT_EQ(refused,
            "error command_failed: Tunnel command failed: OpenVPN could not start: openvpn request "
            "refused: " +
                (working_ / "openvpn.conf").string() +
                ": directive `lport` may not bind the engine to port 514 (below 1024)");

  // A request asking for that level itself is refused.
  const std::string loud = engine_request("start", user);
  EXPECT_EQ(client.ask(loud + " --verb 9"),
            "code 126 openvpn request refused: openvpn option --verb does not accept the value 9");

  // A port of the remote's, and the profile's level that logs every packet's content: capped.
  ASSERT_EQ(client.ask(connect_line(profile_with("loud", "port 514\nverb 9\n"))), "ok Harrowlyne");
  const auto engine = engine_of(user);
  ASSERT_TRUE(engine);
  EXPECT_NE(udp_port_of(static_cast<pid_t>(*engine)), 514);
  // Some traffic through the tunnel: the server refuses a TCP port there.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.8.0.1", &server.sin_addr);
  EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(probe);
  const std::string log =
      test::read_file(fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log");
  EXPECT_EQ(log.find("UDPv4 READ"), std::string::npos) << "packets logged";
}

// While one user's engine holds the tunnel device, another user learns why their connect fails, and
// cannot stop the first user's engine either.
// Alice's engine holds the device while it is up, and while it is down (an engine still connecting,
// or a profile that leaves it down, is here set down by hand): a device that is down shows no
// carrier, but is held all the same.
TEST_F(UnprivilegedClient, AnotherUsersTunnelIsToldAndLeftAlone) {
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "the device down" : "the device up");
    test::UserProcess& alice = start_client(elevation_->alice);
    ASSERT_EQ(alice.ask(connect_line()), "ok Harrowlyne");
    const auto engine = engine_of(elevation_->alice);
    ASSERT_TRUE(engine);
    if (down) {
      ASSERT_EQ(test::command_output("ip link set dev Harrowlyne down 2>&1"), "");
    }

    test::UserProcess& bob = start_client(elevation_->bob);
    EXPECT_EQ(
        bob.ask(connect_line()),
        "error command_failed: Tunnel command failed: OpenVPN could not start: the VPN is in use "
        "by another user of this machine; it can be used here once they disconnect");
    EXPECT_EQ(bob.ask("kill " + std::to_string(*engine)),
              "error command_failed: Tunnel command failed: __kill request refused: PID " +
                  std::to_string(*engine) + " is not a Harrowlyne engine");
    EXPECT_TRUE(is_process_alive(*engine));
    if (!down) {
      EXPECT_EQ(alice.ask("connected"), "yes");
    }
    EXPECT_EQ(alice.ask("stop"), "stopped");
  }
}

// An engine holds no device between its tries (its restart pause, or before its server's push):
// here one whose remote never answers. Another user's start is turned away all the same, so that it
// cannot take the device from under the first user's tunnel, until that engine has ended.
TEST_F(UnprivilegedClient, AnotherUsersEngineWithoutTheDeviceYetIsToldAndLeftAlone) {
  test::UserProcess& alice = start_client(elevation_->alice);
  const std::string start = engine_request("start", elevation_->alice);
  with_remote(kSilentRemote);
  ASSERT_EQ(alice.ask(start), "code 0");
  const auto engine = engine_of(elevation_->alice);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(is_process_alive(*engine));

  test::UserProcess& bob = start_client(elevation_->bob);
  EXPECT_EQ(
      bob.ask(connect_line()),
      "error command_failed: Tunnel command failed: OpenVPN could not start: the VPN is in use "
      "by another user of this machine; it can be used here once they disconnect");
  EXPECT_TRUE(is_process_alive(*engine));
  EXPECT_THAT(engines_of(elevation_->bob), ::testing::IsEmpty());

  ASSERT_EQ(alice.ask("kill " + std::to_string(*engine)), "ok");
  EXPECT_EQ(bob.ask(connect_line()), "ok Harrowlyne");
  EXPECT_EQ(bob.ask("stop"), "stopped");
}

// What a start is told names truly what holds the tunnel, or will: a waited run of her other
// session (recorded while it lasts, whether it holds the device yet or not), another user's run
// (recorded as his engines are), or a program no helper started (here this test, attached to the
// device). Each is left alone, and once it has let go she connects. The waited runs' helpers are
// held (stopped) while she starts, so that no run ends at its limit before.
TEST_F(UnprivilegedClient, WhatHoldsTheTunnelIsNamedTruly) {
  const std::string told = "error command_failed: Tunnel command failed: OpenVPN could not start: ";
  const struct {
    const char* name;
    const test::TestUser* holder;  // whose waited run holds it (none: this test)
    const char* answer;
  } rows[] = {
      {"her own waited run, in her other session", &elevation_->alice,
       "the VPN is in use by a run another Harrowlyne session of this user waits for; it can be "
       "used here once that run ends"},
      {"another user's waited run", &elevation_->bob,
       "the VPN is in use by another user of this machine; it can be used here once they "
       "disconnect"},
      {"a program no helper started", nullptr,
       "the VPN's tunnel device is held by a program Harrowlyne did not start; it can be used "
       "here once that program lets it go"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string index = std::to_string(&row - rows);
    test::UserProcess& alice = start_client(elevation_->alice, "starting-" + index);
    ASSERT_EQ(alice.ask("ping"), "ok");  // her helper has made the device
    HeldProcess held_helper;
    UniqueFd held_device;
    test::UserProcess* holding = nullptr;
    if (row.holder != nullptr) {
      holding = &start_client(*row.holder, "holding-" + index);
      ASSERT_TRUE(holding->write_line(engine_request("waited", *row.holder)));
      ASSERT_TRUE(test::eventually(
          [&] {
            const auto run = recorded_engine_of(*row.holder, "waited-engine");
            return run && is_process_alive(*run);
          },
          test::kHangGuard));
      ASSERT_TRUE(held_helper.hold(helper_of(*holding)));
    } else {
      held_device = attach_to_the_tunnel_device();
      ASSERT_TRUE(held_device.valid());
    }
    EXPECT_EQ(alice.ask(connect_line()), told + row.answer);
    if (holding != nullptr) {
      // The helper ends the run with its client.
      ASSERT_TRUE(held_helper.let_go());
      holding->kill(SIGKILL);
      ASSERT_TRUE(holding->wait(test::kHangGuard));
      ASSERT_TRUE(
          test::eventually([&] { return engines_of(*row.holder).empty(); }, test::kHangGuard));
    }
    held_device.reset();
    EXPECT_EQ(alice.ask(connect_line()), "ok Harrowlyne");
    EXPECT_EQ(alice.ask("stop"), "stopped");
  }
}

// What a start does under the machine's start lock costs the same whatever any user runs. A user
// has root's processes keep as many of her descriptors as she likes without any right (a setuid
// program waiting at its prompt keeps what she had open), TUN descriptors among them
// (/dev/net/tun is open to all); here this test's own root children hold them, while a program no
// helper started holds the device and her start is told so. Her helper reads nothing more for
// them: the system's count of its read calls grows by as much over a start with them as without,
// give or take far fewer than one child's descriptors.
TEST_F(UnprivilegedClient, RootsProcessesFullOfDescriptorsCostAStartNothing) {
  constexpr int kDescriptors = 10000;
  constexpr int kChildren = 2;
  test::UserProcess& alice = start_client(elevation_->alice);
  ASSERT_EQ(alice.ask("ping"), "ok");
  const pid_t helper = helper_of(alice);
  ASSERT_GT(helper, 0);
  UniqueFd held_device = attach_to_the_tunnel_device();
  ASSERT_TRUE(held_device.valid());
  const auto reads_of_a_start = [&] {
    const auto reads = [&] {
      return std::stoll(line_value("/proc/" + std::to_string(helper) + "/io", "syscr:"));
    };
    const long long before = reads();
    EXPECT_EQ(alice.ask(connect_line()),
              "error command_failed: Tunnel command failed: OpenVPN could not start: the VPN's "
              "tunnel device is held by a program Harrowlyne did not start; it can be used here "
              "once that program lets it go");
    return reads() - before;
  };
  const long long without = reads_of_a_start();

  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  const rlimit kept = descriptors;
  descriptors.rlim_cur = std::max<rlim_t>(descriptors.rlim_cur, kDescriptors + 1024);
  descriptors.rlim_max = std::max(descriptors.rlim_max, descriptors.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0) << std::strerror(errno);
  std::vector<UniqueFd> tun;
  for (int i = 0; i < kDescriptors; ++i) {
    tun.emplace_back(::open("/dev/net/tun", O_RDWR));  // handed on to the children
    ASSERT_TRUE(tun.back().valid()) << std::strerror(errno);
  }
  char sleep_path[] = "/bin/sleep";
  char forever[] = "infinity";
  char* const argv[] = {sleep_path, forever, nullptr};
  // Ended and reaped however the test ends.
  struct Children {
    std::vector<pid_t> pids;
    ~Children() {
      for (const pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } children;
  children.pids.reserve(kChildren);
  for (int i = 0; i < kChildren; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(sleep_path, argv);
      ::_exit(127);
    }
    ASSERT_GT(child, 0) << std::strerror(errno);
    children.pids.push_back(child);
  }
  tun.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
  const long long with = reads_of_a_start();
  EXPECT_LT(with, without + kDescriptors) << "without them " << without;

  // Another user's start with them, once the device is free, goes through as ever.
  held_device.reset();
  test::UserProcess& bob = start_client(elevation_->bob);
  EXPECT_EQ(bob.ask(connect_line()), "ok Harrowlyne");
  EXPECT_EQ(bob.ask("stop"), "stopped");
  for (const pid_t child : std::exchange(children.pids, {})) {
    ::kill(child, SIGKILL);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
  }
}

// A start looks its servers' names up between the one-engine check and its engine's start, for up
// to 10 s (a resolver that never answers, or the user's own look-up stopped, takes them all).
// Another user's start meanwhile is not held up by it, and its engine is recorded first: the
// start that looked up is turned away once its look-up is over, and no engine of its runs. Alice's
// profile names its server, asked of a resolver that never answers; her helper is held (stopped
// by the test) in its look-up until Bob is connected, so the order owes nothing to speed.
TEST_F(UnprivilegedClient, AnotherUsersStartDuringALookUpTurnsTheLookingStartAway) {
  ASSERT_TRUE(silence_the_resolver());
  const fs::path named = dir_.path() / "named.ovpn";
  test::write_file(
      named, std::regex_replace(test::read_file(fixture_->profile), std::regex("remote [^\\n]*"),
                                "remote silent.harrowlyne.test 1194"));
  fs::permissions(named, fs::perms(0644));

  test::UserProcess& alice = start_client(elevation_->alice);
  ASSERT_TRUE(alice.write_line(connect_line(named)));
  HeldProcess held;
  ASSERT_TRUE(hold_helper_in_its_look_up(elevation_->alice, held));

  test::UserProcess& bob = start_client(elevation_->bob);
  EXPECT_EQ(bob.ask(connect_line()), "ok Harrowlyne");
  ASSERT_TRUE(held.let_go());
  EXPECT_EQ(
      alice.read_line(60s),
      "error command_failed: Tunnel command failed: OpenVPN could not start: the VPN is in use "
      "by another user of this machine; it can be used here once they disconnect");
  EXPECT_THAT(engines_of(elevation_->alice), ::testing::IsEmpty());
  EXPECT_EQ(bob.ask("connected"), "yes");
  EXPECT_EQ(bob.ask("stop"), "stopped");
}

// The engine's output is the user's to read alone, also where the user's primary group is shared.
TEST_F(UnprivilegedClient, EngineOutputIsReadableByItsUserAlone) {
  const test::TestUser& bob = elevation_->bob;
  ASSERT_EQ(bob.gid, elevation_->carol.gid) << "bob and carol share their primary group";
  test::UserProcess& client = start_client(bob);
  ASSERT_EQ(client.ask(connect_line()), "ok Harrowlyne");
  const fs::path run = fs::path("/run/harrowlyne") / std::to_string(bob.uid);
  for (const char* name : {"openvpn.log", "openvpn.pid", "openvpn.status"}) {
    const std::string path = (run / name).string();
    test::UserProcess carol(elevation_->carol, {"/bin/cat", path});
    EXPECT_EQ(carol.read_line(test::kHangGuard), std::nullopt) << name;
    EXPECT_EQ(carol.wait(test::kHangGuard), 1)
        << name << " is readable by another user of bob's group";
    test::UserProcess owner(bob, {"/bin/sh", "-c", "test -r " + path + " && echo readable"});
    EXPECT_EQ(owner.read_line(test::kHangGuard), "readable") << name;
  }
  // Nor what is in the run folder: names, sizes and times are bob's and root's alone, to those of
  // bob's group and to everyone else.
  for (const test::TestUser* other : {&elevation_->carol, &elevation_->alice}) {
    for (const char* name : {"openvpn.log", "openvpn.conf", "engine", "guard", "no-such-file"}) {
      test::UserProcess look(*other, {"/usr/bin/stat", "-c", "%n %s %Y", (run / name).string()});
      EXPECT_EQ(look.read_line(test::kHangGuard), std::nullopt) << other->name << " sees " << name;
      EXPECT_EQ(look.wait(test::kHangGuard), 1) << other->name << " sees " << name;
    }
    test::UserProcess list(*other, {"/bin/ls", "-l", run.string()});
    EXPECT_EQ(list.read_line(test::kHangGuard), std::nullopt)
        << other->name << " lists the run folder";
  }
}

// Where the file system keeps no access lists, the user's primary group serves only when it is the
// user's alone; otherwise the engine's output stays root's.
TEST_F(UnprivilegedClient, WithoutAccessListsOnlyAPrivateGroupReads) {
  struct Case {
    const test::TestUser* user;
    unsigned folder_mode;  // passed through, never listed
    unsigned mode;
    gid_t group;
  };
  const Case cases[] = {{&elevation_->alice, 0710, 0640, elevation_->alice.gid},
                        {&elevation_->bob, 0700, 0600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user->name);
    const HelperUser user{c.user->uid, c.user->gid};
    // A file system without access lists (ramfs) as the run folder, in a mount namespace of its
    // own.
    const std::string text = test::in_forked_child([&] {
      const std::string folder = run_folder_path(user).string();
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          (fs::create_directories(folder), ::mount("ramfs", folder.c_str(), "ramfs", 0, "")) != 0) {
        return std::string("no ramfs");
      }
      if (auto made = prepare_run_folder(user, "client\n"); !made.ok()) return made.error().text();
      std::string modes;
      for (const char* name : {".", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
        struct stat st {};
        ::stat((fs::path(folder) / name).c_str(), &st);
        modes += std::to_string(st.st_mode & 07777) + ":" + std::to_string(st.st_gid) + " ";
      }
      return modes;
    });
    const std::string folder = std::to_string(c.folder_mode) + ":" + std::to_string(c.group) + " ";
    const std::string each = std::to_string(c.mode) + ":" + std::to_string(c.group) + " ";
    EXPECT_EQ(text, folder + each + each + each);
  }
}

// Profiles in the styles services publish, pointed at the fixture's servers (placeholders filled in
// here), each connect through the client's filter, the helper's checks and the real engine.
TEST_F(UnprivilegedClient, ServiceProfilesInTheWildConnect) {
  const char* source = std::getenv("HARROWLYNE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto key = [](const fs::path& file) {
    std::string text = test::read_file(file);
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  const std::pair<std::string, std::string> values[] = {
      {"{{SERVER}}", fixture_->server_address},
      {"{{TCP_PORT}}", std::to_string(fixture_->tcp_port)},
      {"{{PLAIN_PORT}}", std::to_string(fixture_->plain_port)},
      {"{{CA}}", key(fixture_->ca_file)},
      {"{{TLS_CRYPT}}", key(fixture_->tls_crypt_file)},
      {"{{TLS_AUTH}}", key(fixture_->tls_auth_file)},
  };
  std::vector<fs::path> corpus;
  for (const auto& entry : fs::directory_iterator(fs::path(source) / "tests/services/profiles"))
    corpus.push_back(entry.path());
  std::sort(corpus.begin(), corpus.end());
  ASSERT_GE(corpus.size(), 12u);
  test::UserProcess& client = start_client(elevation_->alice);
  fs::permissions(dir_.path(), fs::perms(0755));
  for (const fs::path& file : corpus) {
    SCOPED_TRACE(file.filename().string());
    std::string profile = test::read_file(file);
    const bool crlf = profile.find("\r\n") != std::string::npos;
    for (auto [placeholder, value] : values) {
      if (crlf) value = std::regex_replace(value, std::regex("\n"), "\r\n");
      for (std::size_t at; (at = profile.find(placeholder)) != std::string::npos;)
        profile.replace(at, placeholder.size(), value);
    }
    const fs::path filled = dir_.path() / file.filename();
    test::write_file(filled, profile);
    fs::permissions(filled, fs::perms(0644));
    EXPECT_EQ(client.ask(connect_line(filled)), "ok Harrowlyne");
    EXPECT_EQ(client.ask("stop"), "stopped");
  }
}

// A provider's profile that lists one name of 16 addresses on a line for each protocol and port
// connects: root hands the engine 64 of its servers by address, shared out in the profile's order
// (16, 16, 16, 15 and 1), and the engine tries the first line's first address first. The name is
// the run's own in a private /etc/hosts: the fixture's server first, then 15 addresses no route
// leads to.
TEST_F(UnprivilegedClient, AProfileOfOneNameWithManyAddressesOnEveryLineConnects) {
  const std::string name = "pool.harrowlyne.test";
  std::vector<std::string> addresses = {fixture_->server_address};
  for (int i = 1; addresses.size() < kMaxAddressesPerRemote; ++i)
    addresses.push_back("192.0.2." + std::to_string(i));
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string& address : addresses)
    hosts += address + " " + name + "\n";
  const fs::path hosts_file = dir_.path() / "hosts";
  const fs::path switches = dir_.path() / "nsswitch.conf";
  test::write_file(hosts_file, hosts);
  test::write_file(switches, "hosts: files\n");
  for (const fs::path& file : {hosts_file, switches})
    fs::permissions(file, fs::perms(0644));
  fs::permissions(dir_.path(), fs::perms(0755));
  const FileOver hosts_over("/etc/hosts", hosts_file);
  const FileOver switches_over("/etc/nsswitch.conf", switches);
  ASSERT_TRUE(hosts_over.mounted() && switches_over.mounted()) << std::strerror(errno);

  // The fixture's own port and protocol first ("proto udp" stands in its profile).
  const std::string fixture_profile = test::read_file(fixture_->profile);
  std::smatch remote;
  ASSERT_TRUE(
      std::regex_search(fixture_profile, remote, std::regex("\nremote [^ \n]+ ([0-9]+)\n")));
  const std::string rests[] = {remote[1].str() + " udp", "443 tcp", "1194 tcp", "443 udp",
                               "80 tcp"};
  std::string lines;
  for (const std::string& rest : rests)
    lines += "remote " + name + " " + rest + "\n";
  const std::string profile = std::regex_replace(fixture_profile, std::regex("remote [^\\n]*\n"),
                                                 lines, std::regex_constants::format_first_only);
  ASSERT_NE(profile.find(lines), std::string::npos);
  // Through the client's filter and the helper's checks as written.
  ASSERT_NE(filter_server_config(profile).find(lines), std::string::npos);
  ASSERT_EQ(check_profile_directives(filter_server_config(profile)), std::nullopt);
  const fs::path path = dir_.path() / "pool.ovpn";
  test::write_file(path, profile);
  fs::permissions(path, fs::perms(0644));

  test::UserProcess& client = start_client(elevation_->alice);
  ASSERT_EQ(client.ask(connect_line(path)), "ok Harrowlyne");
  std::vector<std::string> expected;
  const std::size_t kept[] = {16, 16, 16, 15, 1};
  for (std::size_t line = 0; line < std::size(rests); ++line) {
    for (std::size_t i = 0; i < kept[line]; ++i)
      expected.push_back("remote " + addresses[i] + " " + rests[line]);
  }
  std::vector<std::string> pinned;
  std::istringstream written(test::read_file(
      fs::path("/run/harrowlyne") / std::to_string(elevation_->alice.uid) / "openvpn.conf"));
  for (std::string line; std::getline(written, line);) {
    if (line.starts_with("remote ")) pinned.push_back(line);
  }
  EXPECT_EQ(pinned, expected);
  EXPECT_EQ(client.ask("stop"), "stopped");
}

// A user has one engine at a time, whoever started the one before, and its files in root's run
// folder go when it is stopped.
TEST_F(UnprivilegedClient, OneEngineAtATimeAndItsFilesGoWithIt) {
  const test::TestUser& user = elevation_->alice;
  test::UserProcess& client = start_client(user);
  ASSERT_EQ(client.ask(connect_line()), "ok Harrowlyne");
  const auto first = engines_of(user);
  ASSERT_THAT(first, SizeIs(1));

  const std::string start = engine_request("start", user);
  ASSERT_EQ(client.ask(start), "code 0");
  const auto now = engines_of(user);
  ASSERT_THAT(now, SizeIs(1));
  EXPECT_NE(now[0], first[0]);
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(first[0])));

  // The client stops the engine its PID file names.
  ASSERT_TRUE(
      test::eventually([&] { return engine_of(user) == std::uint32_t(now[0]); }, test::kHangGuard))
      << test::read_file(fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log");
  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([&] { return engines_of(user).empty(); }, test::kHangGuard));
  const fs::path run = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  for (const char* name :
       {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    EXPECT_FALSE(fs::exists(run / name)) << name;
  }
}

// Every engine the helper starts stays the process it recorded: one that turned itself into a
// daemon would escape the stops, the one-engine limit and the DNS guard. A remote that never
// answers keeps each engine from holding the device, which would turn the next start away.
TEST_F(UnprivilegedClient, NoEngineEscapesItsRecord) {
  const test::TestUser& user = elevation_->alice;
  test::UserProcess& client = start_client(user);
  const std::string start = engine_request("start", user);
  with_remote(kSilentRemote);
  const std::string daemon_refused =
      "code 126 openvpn request refused: openvpn option --daemon is not permitted";
  EXPECT_EQ(client.ask(start + " --daemon"), daemon_refused);
  EXPECT_EQ(client.ask(start + " --daemon"), daemon_refused);
  EXPECT_EQ(client.ask(start), "code 0");
  EXPECT_EQ(client.ask(start), "code 0");
  EXPECT_TRUE(test::eventually([&] { return engines_of(user).size() == 1; }, test::kHangGuard));
  EXPECT_THAT(engines_of(user), SizeIs(1)) << "one engine for the user, and it is the recorded one";
}

// Whether the engine has ended and its guard, the run's only one, has gone too.
bool ended_with_its_guard(std::uint32_t engine) {
  return !is_process_alive(engine) &&
         test::processes_named_here(std::string(kTunnelGuardName)).empty();
}

// Two helpers of one user (a window and a script on another data folder): while one start looks
// its server's name up (held there by the test), the other starts an engine. The start that
// looked up ends that engine before it starts its own, as it ends the one before at its outset,
// whether or not that engine reached its server and holds the device: no engine of hers runs that
// no record names and no stop could reach, and she is not told the VPN is another user's. When
// her other session starts again each time its engine has been ended, the start gives way at its
// last look and leaves that session's engine running: one of her sessions keeps its tunnel.
TEST_F(UnprivilegedClient, AStartEndsTheEngineHerOtherHelperStartedDuringItsLookUp) {
  ASSERT_TRUE(silence_the_resolver());
  const test::TestUser& user = elevation_->alice;
  const struct {
    const char* name;
    bool server_answers;  // the other engine's server answers: it holds the device
    bool keeps_starting;  // the other session starts again each time its engine has ended
  } cases[] = {{"the other engine's server does not answer", false, false},
               {"the other engine is connected", true, false},
               {"the other session keeps starting", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string round = std::to_string(&c - cases);
    test::UserProcess& looking = start_client(user, "looking-" + round);
    const std::string looking_start = engine_request("start", user);
    with_remote("remote silent.harrowlyne.test 1194");
    ASSERT_TRUE(looking.write_line(looking_start));
    HeldProcess held;
    ASSERT_TRUE(hold_helper_in_its_look_up(user, held));
    const pid_t looking_helper = held.pid;

    test::UserProcess& other = start_client(user, "other-" + round);
    const std::string other_start = engine_request("start", user);
    with_remote(kSilentRemote);
    if (c.server_answers) {
      ASSERT_EQ(other.ask(connect_line()), "ok Harrowlyne");
    } else {
      ASSERT_EQ(other.ask(other_start), "code 0");
    }
    const auto first = recorded_engine_of(user);
    ASSERT_TRUE(first && is_process_alive(*first));

    if (!c.keeps_starting) {
      ASSERT_TRUE(held.let_go());
      EXPECT_EQ(looking.read_line(60s), "code 0");
      EXPECT_FALSE(is_process_alive(*first));
      const auto second = recorded_engine_of(user);
      ASSERT_TRUE(second);
      EXPECT_NE(*second, *first);
      EXPECT_THAT(engines_of(user), ::testing::ElementsAre(static_cast<pid_t>(*second)));
      EXPECT_EQ(looking.ask("kill " + std::to_string(*second)), "ok");
    } else {
      // Each round the other session's engine is held (stopped) until the looking start has asked
      // it to end; that start is then held until the other session has started again.
      for (int ended = 1; ended < kOwnEngineRounds; ++ended) {
        SCOPED_TRACE("round " + std::to_string(ended));
        const auto engine = recorded_engine_of(user);
        ASSERT_TRUE(engine);
        const auto engine_pid = static_cast<pid_t>(*engine);
        HeldProcess held_engine;
        ASSERT_TRUE(hold_engine_once_started(engine_pid, held_engine));
        ASSERT_TRUE(held.let_go());
        ASSERT_TRUE(test::eventually([&] { return signal_waits(engine_pid, SIGTERM); }, 60s));
        ASSERT_TRUE(held.hold(looking_helper));
        ASSERT_TRUE(held_engine.let_go());
        ASSERT_TRUE(
            test::eventually([&] { return ended_with_its_guard(*engine); }, test::kHangGuard));
        ASSERT_EQ(other.ask(other_start), "code 0");
        ASSERT_NE(recorded_engine_of(user), engine);
      }
      const auto last = recorded_engine_of(user);
      ASSERT_TRUE(last);
      ASSERT_TRUE(held.let_go());
      EXPECT_EQ(looking.read_line(60s),
                "code 127 another Harrowlyne session of this user keeps starting the VPN; "
                "disconnect it there and try again");
      EXPECT_TRUE(is_process_alive(*last));
      EXPECT_EQ(recorded_engine_of(user), last);
      EXPECT_THAT(engines_of(user), ::testing::ElementsAre(static_cast<pid_t>(*last)));
      EXPECT_EQ(other.ask("kill " + std::to_string(*last)), "ok");
    }
    EXPECT_TRUE(test::eventually([&] { return engines_of(user).empty(); }, test::kHangGuard));
    clients_.clear();
  }
}

// A TCP server that never answers, on the run's loopback: the one place of its queue is taken by a
// connection of its own that it never accepts, so the kernel drops every SYN that comes after, as
// for a server that is down (no refusal, no unreachable host). A client connecting to it keeps
// trying for as long as it is let.
class SilentTcpServer {
 public:
  SilentTcpServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    queued_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto at = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listener_.get(), at, size) == 0 && ::listen(listener_.get(), 0) == 0 &&
        ::getsockname(listener_.get(), at, &size) == 0 && ::connect(queued_.get(), at, size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  bool listening() const { return port_ != 0; }
  // A profile's remote line for it.
  std::string remote() const { return "remote 127.0.0.1 " + std::to_string(port_) + " tcp-client"; }

 private:
  UniqueFd listener_;
  UniqueFd queued_;
  int port_ = 0;
};

// A stop that comes while the engine is in its own start finds it where it takes a SIGTERM and
// then forgets it: each round holds an engine there (stopped) until the stop has been sent it,
// where the machine lets the test see it in time.
// The stop takes effect all the same: the engine ends by the stop it was sent, not by the kill
// that a stop falls back on when an engine outlasts it. So it does in a start that lasts: a TCP
// engine whose server never answers is in its start for as long as it connects. Each round's
// engine is this process's to reap (it adopts the engines), which tells how it ended.
TEST_F(UnprivilegedClient, AStopInTheEnginesOwnStartIsTakenByTheEngine) {
  const test::TestUser root{"root", 0, 0};
  const SilentTcpServer silent_tcp;
  ASSERT_TRUE(silent_tcp.listening()) << std::strerror(errno);
  const struct {
    const char* name;
    const test::TestUser* user;
    const char* stop;  // what comes right after the start (none: the start again), and its answer
    const char* answer;
    std::string remote;
  } rows[] = {
      {"her disconnect, through her helper", &elevation_->alice, "stop", "stopped", kSilentRemote},
      {"her second start", &elevation_->alice, nullptr, "code 0", kSilentRemote},
      {"the disconnect of a client run as root, which stops the engine itself", &root, "stop",
       "stopped", kSilentRemote},
      {"her disconnect, in a TCP start that lasts", &elevation_->alice, "stop", "stopped",
       silent_tcp.remote()},
      {"her second start, in a TCP start that lasts", &elevation_->alice, nullptr, "code 0",
       silent_tcp.remote()},
      {"root's own disconnect, in a TCP start that lasts", &root, "stop", "stopped",
       silent_tcp.remote()},
  };
  constexpr int kRounds = 5;
  // A start whose engine was past its start before the test saw it (a busy machine, a sanitizer
  // build) is made again, a few times at most: whether or not one was held there, each engine must
  // end by its own stop.
  constexpr int kStartsPerRound = 5;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::UserProcess& client = start_client(*row.user, "client-" + std::to_string(&row - rows));
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      bool held_in_its_start = false;
      for (int made = 0; !held_in_its_start && made < kStartsPerRound; ++made) {
        const std::string start = engine_request("start", *row.user);
        with_remote(row.remote);
        ASSERT_EQ(client.ask(start), "code 0");
        const auto recorded = recorded_engine_of(*row.user);
        ASSERT_TRUE(recorded);
        const auto engine = static_cast<pid_t>(*recorded);
        HeldProcess held;
        held_in_its_start = hold_engine_in_its_start(engine, held);
        // The engine writes its PID file anew in its start, which this client's stop reads (its
        // bare start keeps no PID of its own): the stop goes once it has, and an engine held
        // before it did is let go and not counted.
        if (row.stop != nullptr && engine_of(*row.user) != recorded) {
          held_in_its_start = false;
          if (held.pid > 0) {
            ASSERT_TRUE(held.let_go());
          }
          ASSERT_TRUE(
              test::eventually([&] { return engine_of(*row.user) == recorded; }, test::kHangGuard));
        }
        ASSERT_TRUE(client.write_line(row.stop ? std::string(row.stop) : start));
        if (held.pid > 0) {
          ASSERT_TRUE(test::eventually([&] { return signal_waits(engine, SIGTERM); }, 60s));
          ASSERT_TRUE(held.let_go());
        }
        EXPECT_EQ(client.read_line(60s), row.answer);
        int status = 0;
        ASSERT_EQ(::waitpid(engine, &status, 0), engine);
        EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
            << "ended by signal " << WTERMSIG(status);
      }
    }
    ASSERT_EQ(client.ask("stop"), "stopped");
  }
}

// What a stop removes is its own engine's: her disconnect in one session (its helper held by the
// test once the engine has ended) leaves alone the files of the engine her other session starts
// meanwhile, which its client follows.
TEST_F(UnprivilegedClient, AStopRemovesItsOwnEnginesFilesAlone) {
  const test::TestUser& user = elevation_->alice;
  test::UserProcess& stopping = start_client(user, "stopping");
  const std::string first_start = engine_request("start", user);
  with_remote(kSilentRemote);
  ASSERT_EQ(stopping.ask(first_start), "code 0");
  const auto first = recorded_engine_of(user);
  ASSERT_TRUE(first);
  test::UserProcess& starting = start_client(user, "starting");
  const std::string next_start = engine_request("start", user);
  with_remote(kSilentRemote);

  HeldProcess held_engine;
  ASSERT_TRUE(hold_engine_once_started(static_cast<pid_t>(*first), held_engine));
  ASSERT_TRUE(stopping.write_line("stop"));
  // The helper of the stopping session (the client's child) has asked the engine to end and
  // waits for that; it is held, and the engine let go.
  ASSERT_TRUE(test::eventually([&] { return signal_waits(held_engine.pid, SIGTERM); }, 60s));
  HeldProcess held_helper;
  ASSERT_TRUE(held_helper.hold(helper_of(stopping)));
  ASSERT_TRUE(held_engine.let_go());
  ASSERT_TRUE(test::eventually([&] { return ended_with_its_guard(*first); }, test::kHangGuard));

  ASSERT_EQ(starting.ask(next_start), "code 0");
  const auto next = recorded_engine_of(user);
  ASSERT_TRUE(next);
  ASSERT_NE(*next, *first);
  ASSERT_TRUE(held_helper.let_go());
  EXPECT_EQ(stopping.read_line(60s), "stopped");
  EXPECT_TRUE(is_process_alive(*next));
  EXPECT_EQ(recorded_engine_of(user), next);
  const fs::path run = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  for (const char* name : {"openvpn.conf", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    EXPECT_TRUE(fs::exists(run / name)) << name << " of the next engine was removed";
  }
  EXPECT_EQ(starting.ask("kill " + std::to_string(*next)), "ok");
}

// Two sessions of one user (two windows on two data folders, or a window and a script) start at
// once, again and again, each ending the engine the other started: however the starts cross, she
// is never told that the VPN is another user's. At most one engine of hers runs in the end, the
// recorded one; and another user's engine still turns her start away with those words.
TEST_F(UnprivilegedClient, HerTwoSessionsStartingAtOnceAreNeverToldTheVpnIsAnotherUsers) {
  const test::TestUser& user = elevation_->alice;
  std::vector<test::UserProcess*> sessions;
  for (const char* folder : {"window", "script"})
    sessions.push_back(&start_client(user, folder));
  const std::string connect = connect_line() + " protected";
  constexpr int kRounds = 30;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (test::UserProcess* session : sessions)
      ASSERT_TRUE(session->write_line(connect));
    for (test::UserProcess* session : sessions) {
      // Connected, or ended by her other session's start, or given way to it.
      EXPECT_THAT(session->read_line(60s),
                  ::testing::Optional(::testing::Not(::testing::HasSubstr("another user"))));
    }
  }
  // A session whose connect failed stopped the engine recorded by then, which may be the other
  // session's: one engine of hers at most runs, the recorded one.
  const auto engines = engines_of(user);
  ASSERT_LE(engines.size(), 1u);
  if (!engines.empty()) {
    EXPECT_EQ(recorded_engine_of(user), static_cast<std::uint32_t>(engines[0]));
  }
  ASSERT_EQ(sessions[0]->ask("stop"), "stopped");

  test::UserProcess& bob = start_client(elevation_->bob);
  ASSERT_EQ(bob.ask(connect_line()), "ok Harrowlyne");
  EXPECT_EQ(sessions[0]->ask(connect),
            "error command_failed: Tunnel command failed: OpenVPN could not start: the VPN is in "
            "use by another user of this machine; it can be used here once they disconnect");
  EXPECT_EQ(bob.ask("stop"), "stopped");
}

// A terminal's job control reaches its foreground process group whoever runs in it: a user who
// starts her helper from a terminal and presses Ctrl-Z would stop root's helper with whatever it
// holds (the machine's DNS lock). As a terminal has it, the starter leads a session and the job is
// a process group of its own in it; the helper a member of that group, or its leader. The
// terminal's stop is sent to the group; a helper that still runs answers a stranger at its
// endpoint by closing the connection.
TEST_F(UnprivilegedClient, ATerminalsStopNeverStopsTheHelper) {
  const std::string job = "/usr/bin/perl -e 'setpgrp(0, 0); exec @ARGV' ";
  const std::string helper =
      "/usr/bin/pkexec " + elevation_->exe.string() + " --privileged-helper - '' -";
  const struct {
    const char* name;
    std::string script;
    bool helper_leads;
  } rows[] = {
      {"a member of its job's group",
       job + "/bin/sh -c \"" + helper + " & exec /bin/sleep 60\" & exec /bin/sleep 60", false},
      {"the leader of its job's group", job + helper + " & exec /bin/sleep 60", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::UserProcess starter(elevation_->alice, {"/usr/bin/setsid", "/bin/sh", "-c", row.script});
    const auto name = starter.read_line(test::kHangGuard);
    ASSERT_TRUE(name && ipc::is_helper_pipe_name(*name)) << name.value_or("(nothing told)");
    const std::vector<pid_t> helpers = root_helpers();
    ASSERT_THAT(helpers, SizeIs(1));
    const pid_t group = row.helper_leads ? helpers[0] : std::stoi(stat_field(helpers[0], 4));
    ASSERT_EQ(::kill(-group, SIGTSTP), 0);

    const UniqueFd stranger(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/run/harrowlyne/" + *name;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(
        ::connect(stranger.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    pollfd closed{stranger.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&closed, 1, static_cast<int>(test::kHangGuard / 1ms)), 1)
        << "state " << stat_field(helpers[0], 3);
    ::kill(-group, SIGKILL);
    ::kill(helpers[0], SIGKILL);
    starter.kill(SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return root_helpers().empty(); }, test::kHangGuard));
  }
}

// The threads of a process, by their IDs.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    threads.push_back(std::stoi(entry.path().filename().string()));
  return threads;
}

// What a user sets for the processes she starts stops at the helper: her scheduling class and
// nice value, I/O class, processors, resource limits, OOM score adjustment and file mode mask would
// otherwise be root's helper's, and its engine's and guard's (a file size limit makes root's writes
// fail; the highest OOM score has the kernel end the guard first when memory runs out).
TEST_F(UnprivilegedClient, TheHelperKeepsNoneOfItsUsersSettings) {
  const test::TestUser& user = elevation_->alice;
  const fs::path data = test::make_user_folder(dir_.path(), user, user.name);
  clients_.push_back(std::make_unique<test::UserProcess>(
      user, std::vector<std::string>{"/bin/sh", "-c",
                                     "echo 1000 > /proc/self/oom_score_adj && ulimit -S -f 64 && "
                                     "ulimit -S -n 256 && umask 077 && exec \"$0\" --client \"$1\"",
                                     elevation_->exe.string(), (data / "vpn").string()}));
  test::UserProcess& client = *clients_.back();
  // The scheduling she gives her client, as herself, once it runs: the lowest share of one of the
  // run's own processors, batch class, idle I/O. On a busy processor that starves whatever carries
  // it, so it is given only for the helper's start (pkexec and the helper until it sheds it), and
  // taken back from the client (by root) once the helper has started: the rest of the connect
  // runs as any other test's does.
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int processor = 0;
  while (!CPU_ISSET(processor, &own))
    ++processor;
  ASSERT_EQ(client.ask("connected"), "no");  // it runs, and has no helper yet
  std::string threads;
  for (const pid_t thread : threads_of(client.pid()))
    threads += " " + std::to_string(thread);
  const std::string as_her = "setpriv --reuid=" + std::to_string(user.uid) +
                             " --regid=" + std::to_string(user.gid) + " --clear-groups ";
  ASSERT_EQ(
      test::command_output(as_her + "sh -c 'renice -n 19 -p" + threads + " >/dev/null && " +
                           "chrt --all-tasks --batch --pid 0 " + std::to_string(client.pid()) +
                           " && ionice -c 3 -p" + threads +
                           " && taskset --all-tasks --cpu-list --pid " + std::to_string(processor) +
                           " " + std::to_string(client.pid()) + " >/dev/null' 2>&1"),
      "");
  // Starved, pkexec and the helper take as long as they take on a busy processor: the client
  // gives its own answer within its limits (HelperLaunchConfig), and this waits for it.
  const HelperLaunchConfig limits;
  ASSERT_EQ(client.ask("ping", limits.pipe_timeout + limits.first_ping_timeout + 10s), "ok");
  EXPECT_EQ(stat_field(client.pid(), 19), "19") << "the user's own settings took";
  EXPECT_EQ(test::read_file("/proc/" + std::to_string(client.pid()) + "/oom_score_adj"), "1000\n");
  const sched_param normal{};
  for (const pid_t thread : threads_of(client.pid())) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 0);
    ::sched_setscheduler(thread, SCHED_OTHER, &normal);
    ::syscall(SYS_ioprio_set, 1, thread, 0);
    ::sched_setaffinity(thread, sizeof own, &own);
  }
  ASSERT_EQ(client.ask(connect_line()), "ok Harrowlyne");

  const std::vector<pid_t> helpers = root_helpers();
  ASSERT_THAT(helpers, SizeIs(1));
  const auto engines = engines_of(user);
  ASSERT_THAT(engines, SizeIs(1));
  const auto guards = test::processes_named_here(std::string(kTunnelGuardName));
  ASSERT_THAT(guards, SizeIs(1));
  // The run may be pinned to a few processors (taskset): the helper leaves that behind too.
  const std::string all_processors = every_allowed_processor();
  ASSERT_FALSE(all_processors.empty());
  const struct {
    const char* name;
    pid_t pid;
    const char* file_size;
  } rows[] = {
      {"helper", helpers[0], "unlimited"},
      {"engine", engines[0], "2097152"},  // its own bound
      {"guard", guards[0], "unlimited"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string proc = "/proc/" + std::to_string(row.pid);
    EXPECT_EQ(stat_field(row.pid, 19), "0") << "nice";
    EXPECT_EQ(stat_field(row.pid, 41), "0") << "scheduling policy";
    const long io = ::syscall(SYS_ioprio_get, 1, row.pid);
    EXPECT_NE(io >> 13, 3) << "I/O class idle";
    EXPECT_EQ(line_value(proc + "/status", "Cpus_allowed_list:"), all_processors);
    EXPECT_EQ(line_value(proc + "/status", "Umask:"), "0022");
    EXPECT_EQ(test::read_file(proc + "/oom_score_adj"), "0\n");
    EXPECT_THAT(line_value(proc + "/limits", "Max file size"),
                ::testing::StartsWith(std::string(row.file_size) + " "));
    EXPECT_THAT(line_value(proc + "/limits", "Max open files"), ::testing::StartsWith("1024 "));
  }
  EXPECT_EQ(client.ask("stop"), "stopped");
}

// Where /proc hides other users' processes (hidepid=2), a user's client cannot see its tunnel's
// guard, which is root's, nor tell it from a process that took the guard's PID once the guard was
// killed: such a record reads as unknown, never as holding. Where the client can look, a process
// with another start time, and no process at all, are a guard that has ended. The record is root's
// as the guard writes it, saying all is held, and names a process of root's (this test's) under
// another start time.
TEST_F(UnprivilegedClient, AGuardTheClientCannotSeeNeverReadsAsHolding) {
  const test::TestUser& user = elevation_->alice;
  const fs::path data = test::make_user_folder(dir_.path(), user, user.name);
  const fs::path folder = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  fs::create_directories(folder);
  fs::permissions(folder.parent_path(), fs::perms(0711));
  fs::permissions(folder, fs::perms(0711));
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } record{folder / std::string(kDnsGuardStateFile)};
  const std::string ended =
      "not The process that holds DNS to the tunnel has ended. Disconnect and connect again.";
  const std::string unknown =
      "not Whether DNS is held to the tunnel cannot be told: the system hides the process that "
      "holds it (/proc is mounted with hidepid).";
  const auto me = static_cast<std::uint32_t>(::getpid());
  constexpr std::uint32_t kNoProcess = 4194305;  // above the largest PID the system hands out
  const struct {
    const char* name;
    const char* proc;
    std::uint32_t pid;
    std::string row;
  } rows[] = {
      {"another process, in sight", "hidepid=0", me, ended},
      {"another process, hidden", "hidepid=2", me, unknown},
      {"no process, hidden or not", "hidepid=2", kNoProcess, ended},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_file(record.path, format_dns_guard_state({.guard_pid = row.pid,
                                                          .guard_start = 1,
                                                          .leak_protection = true,
                                                          .dns = GuardDns::Applied,
                                                          .filter = GuardFilter::Held}));
    fs::permissions(record.path, fs::perms(0644));
    // The client in a mount namespace of its own, where /proc is mounted afresh with `proc`.
    std::string answer = test::command_output(
        "echo dns | unshare --mount --propagation private /bin/sh -c 'mount -t proc -o " +
        std::string(row.proc) + " proc /proc && exec setpriv --reuid=" + std::to_string(user.uid) +
        " --regid=" + std::to_string(user.gid) + " --clear-groups \"$0\" --client \"$1\"' " +
        elevation_->exe.string() + " " + (data / "vpn").string());
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer, row.row);
  }
}

// A user's processes sit in a control group delegated to her (systemd's user manager), where she
// may kill or freeze every process at once (cgroup.kill, cgroup.freeze). The helper, the engine and
// the guard leave it: killing all of hers leaves the tunnel and its guard running.
TEST_F(UnprivilegedClient, EngineAndGuardLeaveTheUsersControlGroup) {
  // The run's own view of the system (its /sys is the namespace's) may lack the hierarchy a
  // desktop mounts; it is mounted then, in the run's private mount namespace alone.
  if (!cgroup2_root() && ::mount("cgroup2", "/sys/fs/cgroup", "cgroup2", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount the cgroup v2 hierarchy: " << std::strerror(errno);
  }
  const auto hierarchy = cgroup2_root();
  ASSERT_TRUE(hierarchy);
  const test::TestUser& user = elevation_->alice;
  const std::string name = "hl-test-" + std::to_string(::getpid()) + "-" + user.name;
  const fs::path group = *hierarchy / name;
  if (::mkdir(group.c_str(), 0755) != 0) {
    GTEST_SKIP() << "cannot make a control group here: " << std::strerror(errno);
  }
  struct Removed {
    fs::path path;
    ~Removed() {
      test::eventually([&] { return ::rmdir(path.c_str()) == 0 || errno != EBUSY; },
                       test::kHangGuard);
    }
  } removed{group};
  // Delegated as systemd does it: the folder and the files that move and end its processes.
  for (const char* entry : {"", "cgroup.procs", "cgroup.threads", "cgroup.subtree_control"}) {
    ASSERT_EQ(::chown((group / entry).c_str(), user.uid, user.gid), 0) << entry;
  }
  if (fs::exists(group / "cgroup.kill")) {
    ASSERT_EQ(::chown((group / "cgroup.kill").c_str(), user.uid, user.gid), 0);
  }

  // The client waits for its word until it has been moved into the group.
  const fs::path data = test::make_user_folder(dir_.path(), user, user.name);
  clients_.push_back(std::make_unique<test::UserProcess>(
      user, std::vector<std::string>{"/bin/sh", "-c", "read go && exec \"$0\" --client \"$1\"",
                                     elevation_->exe.string(), (data / "vpn").string()}));
  test::UserProcess& client = *clients_.back();
  test::write_file(group / "cgroup.procs", std::to_string(client.pid()) + "\n");
  ASSERT_EQ(cgroup_of(client.pid()), "/" + name);
  ASSERT_TRUE(client.write_line("go"));
  ASSERT_EQ(client.ask(connect_line()), "ok Harrowlyne");

  const std::vector<pid_t> helpers = root_helpers();
  ASSERT_THAT(helpers, SizeIs(1));
  const auto engines = engines_of(user);
  ASSERT_THAT(engines, SizeIs(1));
  const auto guards = test::processes_named_here(std::string(kTunnelGuardName));
  ASSERT_THAT(guards, SizeIs(1));
  for (const pid_t pid : {helpers[0], engines[0], guards[0]}) {
    EXPECT_THAT(cgroup_of(pid), ::testing::Not(::testing::StartsWith("/" + name))) << pid;
  }

  // The user kills everything in her group, as herself.
  if (!fs::exists(group / "cgroup.kill")) GTEST_SKIP() << "this kernel has no cgroup.kill";
  const std::string kill_all =
      "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
      " --clear-groups sh -c 'echo 1 > " + (group / "cgroup.kill").string() + "' 2>&1";
  EXPECT_EQ(test::command_output(kill_all), "");
  EXPECT_TRUE(client.wait(test::kHangGuard));
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(engines[0])));
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(guards[0])));
}

}  // namespace
}  // namespace hl
