// DNS through the tunnel with the real engine, the real helper and a real resolver manager, once
// per manager (scripts/netns-vpn --dns): the server pushes its resolver, which alone knows
// inside.harrowlyne.test; the local network's resolver knows outside.harrowlyne.test. Each logs the
// queries it gets, so a query that leaks is seen. Most tests are a root client; one is an ordinary
// user's, elevated through the run's own pkexec and polkit.

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unique_fd.h"

#include "platform/dns_filter.h"
#include "platform/dns_guard_state.h"
#include "platform/process_control.h"
#include "platform/tunnel_dns.h"
#include "platform/vpn_components.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/linux/helper_isolation.h"
#include "privileged/privileged_requests.h"
#include "privileged/tunnel_guard.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"
#include "services/root_client_suite.h"
#include "support/elevation.h"
#include "support/environment.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRecord = "/run/harrowlyne/dns-record";

// The IPv4 address the system's resolver gives for `name`, if any.
std::optional<std::string> resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  return text;
}

// The IPv4 address an ordinary user's lookup of `name` gets, if any: a process of `user`'s, with
// none of root's rights (root's own lookups pass leak protection's filter, as the engine's must).
std::optional<std::string> resolve_as(const test::TestUser& user, const std::string& name) {
  const std::string answer = test::command_output(
      "setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
      " --clear-groups getent ahostsv4 " + name + " 2>/dev/null");
  if (answer.empty()) return std::nullopt;
  return answer.substr(0, answer.find_first_of(" \t\n"));
}

// Whether a filter of leak protection's is held in this namespace.
bool dns_filter_held() {
  return test::command_output("nft list tables inet 2>&1").find(kDnsFilterPrefix) !=
         std::string::npos;
}

// The lines of a resolver's query log that ask for `name`.
int queries_for(const std::string& log, const std::string& name) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("query[") != std::string::npos &&
        line.find(" " + name + " ") != std::string::npos)
      ++count;
  }
  return count;
}

// The server silent while it lives: its UDP on the main port dropped both ways in its namespace.
class ServerOutage {
 public:
  explicit ServerOutage(std::string server_namespace) : server_(std::move(server_namespace)) {}
  ~ServerOutage() { end(); }
  ServerOutage(const ServerOutage&) = delete;
  ServerOutage& operator=(const ServerOutage&) = delete;

  ::testing::AssertionResult begin() {
    for (const char* command : {
             "add table inet hl_outage",
             "add chain inet hl_outage in { type filter hook input priority 0; }",
             "add chain inet hl_outage out { type filter hook output priority 0; }",
             "add rule inet hl_outage in udp dport 1194 drop",
             "add rule inet hl_outage out udp sport 1194 drop",
         }) {
      if (const std::string said = nft(command); !said.empty()) {
        return ::testing::AssertionFailure() << command << ": " << said;
      }
    }
    return ::testing::AssertionSuccess();
  }
  void end() const { nft("delete table inet hl_outage"); }

 private:
  std::string nft(const std::string& command) const {
    return test::command_output("ip netns exec " + server_ + " nft '" + command + "' 2>&1");
  }
  std::string server_;
};

// How often the engine has said its tunnel is up in `log`.
int tunnels_up(const std::string& log) {
  int count = 0;
  for (auto at = log.find("Initialization Sequence Completed"); at != std::string::npos;
       at = log.find("Initialization Sequence Completed", at + 1)) {
    ++count;
  }
  return count;
}

class DnsThroughTheTunnel : public test::RootClientSuite {
 protected:
  static void SetUpTestSuite() {
    RootClientSuite::SetUpTestSuite();
    // Engines and guards outlive the helper: this process reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void SetUp() override {
    HL_REQUIRE_VPN_FIXTURE(f);
    if (const std::string reason = test::env("HL_DNS_SKIP_REASON"); !reason.empty())
      GTEST_SKIP() << reason;
    if (test::env("HL_DNS_MANAGER").empty()) GTEST_SKIP() << "needs scripts/netns-vpn --dns";
    fixture_ = f;
    manager_ = test::env("HL_DNS_MANAGER");
    inside_ = test::env("HL_DNS_INSIDE_NAME");
    outside_ = test::env("HL_DNS_OUTSIDE_NAME");
    before_ = configuration();
  }
  void TearDown() override {
    if (fixture_) openvpn_stop(working());
  }

  Status connect(bool leak_protection) {
    auto up = openvpn_connect({working(), test::read_file(fixture_->profile), fixture_->user,
                               fixture_->password, leak_protection});
    if (!up.ok()) return up.error();
    return {};
  }
  bool applies() const { return manager_ != "none"; }

  // What the manager holds: the resolver file, or systemd-resolved's servers and domains of every
  // link that has some.
  std::string configuration() const { return test::resolver_configuration(manager_); }
  ::testing::AssertionResult back_as_before() const {
    // The record goes right after the revert.
    if (!test::eventually([&] { return configuration() == before_ && !fs::exists(kRecord); },
                          test::kHangGuard)) {
      return ::testing::AssertionFailure()
             << "before:\n"
             << before_ << "now:\n"
             << configuration() << (fs::exists(kRecord) ? "and a record\n" : "");
    }
    return ::testing::AssertionSuccess();
  }
  // Every query goes to the tunnel's resolver; the local network's sees none. Debian's resolvconf
  // has no exclusive mode: the tunnel's resolver is only put first, so what it answers (the outside
  // name, as unknown) goes no further, but a name it refuses is asked of the next resolver.
  // Ends the user's client; whatever a failure left running for the user goes with the test.
  static void end_client(test::UserProcess& client, const test::TestUser& user) {
    client.write_line("");
    client.kill(SIGTERM);
    EXPECT_TRUE(client.wait(test::kHangGuard));
    if (const auto engine =
            read_openvpn_pid(fs::path("/run/harrowlyne") / std::to_string(user.uid) /
                             std::string(kOpenVpnPidFile))) {
      ::kill(static_cast<pid_t>(*engine), SIGKILL);
    }
  }

  void expect_only_the_tunnel_asked() const {
    const bool exclusive = manager_ != "debian-resolvconf";
    const std::string probe = "leak-check-" + std::to_string(++probes_) + "-" +
                              std::to_string(::getpid()) + ".example.org";
    const int outside_before = queries_for(test::env("HL_DNS_OUTSIDE_LOG"), outside_);
    EXPECT_EQ(resolve(probe), std::nullopt);
    EXPECT_EQ(resolve(outside_), std::nullopt);
    EXPECT_GE(queries_for(test::env("HL_DNS_TUNNEL_LOG"), probe), 1);
    EXPECT_GE(queries_for(test::env("HL_DNS_TUNNEL_LOG"), outside_), 1);
    if (exclusive) {
      EXPECT_EQ(queries_for(test::env("HL_DNS_OUTSIDE_LOG"), probe), 0);
    }
    EXPECT_EQ(queries_for(test::env("HL_DNS_OUTSIDE_LOG"), outside_), outside_before);
  }
  // The test client's line that connects on `profile` (the fixture's when empty) with leak
  // protection.
  std::string protected_connect_line(const fs::path& profile = {}) const {
    return "connect " + (profile.empty() ? fixture_->profile : profile).string() + " " +
           fixture_->user + " " + fixture_->password + " protected";
  }
  // Alice's client connected with leak protection, its filter held and, with a manager, its DNS
  // applied; and its guard, which this process reaps (it adopts what the helper leaves).
  void connect_protected(const test::Elevation& e, std::unique_ptr<test::UserProcess>& client,
                         std::optional<EngineRecord>& guard) {
    const test::TestUser& user = e.alice;
    const fs::path data = test::make_user_folder(data_->path(), user, user.name);
    client = std::make_unique<test::UserProcess>(
        user, std::vector<std::string>{e.exe.string(), "--client", (data / "vpn").string()});
    ASSERT_EQ(client->ask(protected_connect_line()), "ok Harrowlyne");
    ASSERT_TRUE(test::eventually(dns_filter_held, test::kHangGuard));
    if (applies()) {
      ASSERT_TRUE(test::eventually(
          [&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
    }
    guard = parse_engine_record(
        test::read_file(fs::path("/run/harrowlyne") / std::to_string(user.uid) / "guard"));
    ASSERT_TRUE(guard);
  }
  std::optional<std::uint32_t> engine_pid() const {
    return read_openvpn_pid(openvpn_engine_folder(working()) / std::string(kOpenVpnPidFile));
  }

  static inline int probes_ = 0;
  std::optional<test::VpnFixture> fixture_;
  std::string manager_;
  std::string inside_;
  std::string outside_;
  std::string before_;
};

TEST_F(DnsThroughTheTunnel, TheComponentsRowSaysWhatHappens) {
  const DnsManager expected = manager_ == "resolved"            ? DnsManager::SystemdResolved
                              : manager_ == "resolvconf"        ? DnsManager::Openresolv
                              : manager_ == "debian-resolvconf" ? DnsManager::DebianResolvconf
                                                                : DnsManager::None;
  EXPECT_EQ(detect_dns_manager(), expected);
  const DependencyCheck row = list_vpn_components().back();
  EXPECT_EQ(row.id, "dns");
  EXPECT_EQ(row.ok, applies());
  EXPECT_EQ(row.label, applies() ? "DNS through the tunnel"
                                 : "Install systemd-resolved or resolvconf to send DNS through "
                                   "the tunnel.");
}

TEST_F(DnsThroughTheTunnel, NamesResolveThroughTheTunnelWhileItIsUp) {
  for (const bool leak_protection : {false, true}) {
    SCOPED_TRACE(leak_protection ? "leak protection on" : "leak protection off");
    EXPECT_EQ(resolve(inside_), std::nullopt) << "only the tunnel's resolver knows it";
    EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));

    ASSERT_TRUE(connect(leak_protection).ok());
    if (!applies()) {
      // Nothing to apply it with: nothing changes, as the components row says.
      EXPECT_EQ(resolve(inside_), std::nullopt);
      EXPECT_EQ(configuration(), before_);
      EXPECT_FALSE(fs::exists(kRecord));
    } else {
      EXPECT_TRUE(test::eventually(
          [&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
      // The pushed domain is searched: the short name is found too.
      EXPECT_EQ(resolve("inside"), test::env("HL_DNS_INSIDE_ADDR"));
      if (leak_protection) expect_only_the_tunnel_asked();
    }

    openvpn_stop(working());
    EXPECT_TRUE(back_as_before());
    EXPECT_TRUE(test::eventually([&] { return !resolve(inside_); }, 20s));
    EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));
  }
}

// The engine takes no pushed domain under this profile's own rule, and the helper applies none: the
// pushed resolver answers the full name, but the short one is searched nowhere.
TEST_F(DnsThroughTheTunnel, WhatTheProfileFiltersOutIsNotApplied) {
  if (!applies()) GTEST_SKIP() << "nothing is applied without a manager";
  const std::string profile =
      test::read_file(fixture_->profile) + "\npull-filter ignore \"dhcp-option DOMAIN\"\n";
  ASSERT_TRUE(
      openvpn_connect({working(), profile, fixture_->user, fixture_->password, false}).ok());
  ASSERT_TRUE(
      test::eventually([&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
  EXPECT_EQ(resolve("inside"), std::nullopt);
  openvpn_stop(working());
  EXPECT_TRUE(back_as_before());
}

// The engine takes none of the pushed DNS under this profile's rule, but the profile names the
// tunnel's resolver and search domain itself: those are applied as pushed ones would be.
TEST_F(DnsThroughTheTunnel, TheProfilesOwnResolverIsApplied) {
  if (!applies()) GTEST_SKIP() << "nothing is applied without a manager";
  const std::string profile = test::read_file(fixture_->profile) +
                              "\npull-filter ignore \"dhcp-option\"\n"
                              "dhcp-option DNS 10.8.0.1\n"
                              "dhcp-option DOMAIN-SEARCH harrowlyne.test\n";
  ASSERT_TRUE(
      openvpn_connect({working(), profile, fixture_->user, fixture_->password, false}).ok());
  ASSERT_TRUE(
      test::eventually([&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
  EXPECT_EQ(resolve("inside"), test::env("HL_DNS_INSIDE_ADDR"));
  openvpn_stop(working());
  EXPECT_TRUE(back_as_before());
}

// As users run it: the client of an ordinary user, elevated through pkexec and polkit, asks for
// leak protection; its helper applies it, and takes it back when the client stops.
TEST_F(DnsThroughTheTunnel, AnOrdinaryUsersClientGetsLeakProtection) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  test::UserProcess client(user, {e.exe.string(), "--client", (data / "vpn").string()});
  ASSERT_EQ(client.ask(protected_connect_line()), "ok Harrowlyne");
  if (applies()) {
    EXPECT_TRUE(
        test::eventually([&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
    expect_only_the_tunnel_asked();
  } else {
    EXPECT_EQ(configuration(), before_);
    EXPECT_FALSE(fs::exists(kRecord));
  }
  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(back_as_before());
  EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));

  end_client(client, user);
}

// Where root may not raise limits (a container may withhold the right), the helper keeps the
// stack limit its user set before she started it. At the least the helper says it needs, the
// tunnel comes up with leak protection, and its guard, the engine, the packet filter's program and
// the resolver manager's all do their work under that limit while it is up.
TEST_F(DnsThroughTheTunnel, AStackLimitAtTheHelpersNeedHoldsTheGuardAndWhatItApplies) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  const std::string stack = std::to_string(kHelperStackNeed);
  // Started by root as her: the limit set, soft and hard, and the right to raise limits gone from
  // every program of hers, pkexec's root included.
  const test::TestUser root{"root", 0, 0};
  test::UserProcess client(
      root, {"/usr/bin/prlimit", "--stack=" + stack, "/usr/bin/setpriv", "--bounding-set",
             "-sys_resource", "--reuid=" + std::to_string(user.uid),
             "--regid=" + std::to_string(user.gid), "--init-groups", "--", e.exe.string(),
             "--client", (data / "vpn").string()});
  ASSERT_EQ(client.ask(protected_connect_line()), "ok Harrowlyne");
  const fs::path folder = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  const auto guard = parse_engine_record(test::read_file(folder / "guard"));
  ASSERT_TRUE(guard);
  const auto engines = engines_of(user);
  ASSERT_EQ(engines.size(), 1u);
  // The limit held: neither the helper's processes nor the engine could lift it.
  for (const pid_t pid : {static_cast<pid_t>(guard->pid), engines[0]}) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max stack size")) {
    }
    std::istringstream values(line.substr(std::string_view("Max stack size").size()));
    std::string soft, hard;
    values >> soft >> hard;
    EXPECT_EQ(hard, stack) << pid;
  }

  EXPECT_TRUE(test::eventually(dns_filter_held, test::kHangGuard));
  if (applies()) {
    EXPECT_TRUE(
        test::eventually([&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
  }
  const auto held = [&] {
    const auto state =
        parse_dns_guard_state(test::read_file(folder / std::string(kDnsGuardStateFile)));
    return state && state->guard_pid == guard->pid && state->filter == GuardFilter::Held &&
           state->dns == (applies() ? GuardDns::Applied : GuardDns::NoManager);
  };
  EXPECT_TRUE(test::eventually(held, test::kHangGuard))
      << test::read_file(folder / std::string(kDnsGuardStateFile));
  EXPECT_EQ(client.ask("dns"), applies() ? "ok DNS through the tunnel"
                                         : "not Install systemd-resolved or resolvconf to send "
                                           "DNS through the tunnel.");
  EXPECT_TRUE(is_process_alive(guard->pid)) << "the guard lives on";

  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([] { return !dns_filter_held(); }, test::kHangGuard));
  EXPECT_TRUE(back_as_before());
  end_client(client, user);
}

// Another process holds the DNS lock and never lets go: a helper its user's terminal stopped while
// it held it. An ordinary user's guard still takes its own filter away when the user disconnects,
// and leaves its record; once the lock is free, the client's next request has that taken back.
TEST_F(DnsThroughTheTunnel, AGuardKeptFromTheLockStillTakesItsFilterAway) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  std::unique_ptr<test::UserProcess> started;
  std::optional<EngineRecord> guard;
  ASSERT_NO_FATAL_FAILURE(connect_protected(e, started, guard));
  test::UserProcess& client = *started;
  {
    const UniqueFd lock(::open("/run/harrowlyne/dns-lock", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    EXPECT_EQ(client.ask("stop"), "stopped");
    ASSERT_TRUE(test::eventually([] { return !dns_filter_held(); }, test::kHangGuard));
    // It has given up and ends.
    const auto guard_pid = static_cast<pid_t>(guard->pid);
    EXPECT_EQ(::waitpid(guard_pid, nullptr, 0), guard_pid);
    if (applies()) {
      EXPECT_TRUE(fs::exists(kRecord)) << "taken back under the lock only";
    }
  }
  EXPECT_EQ(client.ask("ping"), "ok");
  EXPECT_TRUE(back_as_before());
  EXPECT_EQ(resolve_as(e.bob, outside_), test::env("HL_DNS_OUTSIDE_ADDR"));
  end_client(client, user);
}

// The guard is killed while its engine runs (its user could, while it sat in her control group):
// the disconnect takes back what it applied, its filter and the engine's routes, there and then,
// not at some helper's next start.
TEST_F(DnsThroughTheTunnel, AKilledGuardsTunnelIsTakenBackAtTheDisconnect) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  std::unique_ptr<test::UserProcess> started;
  std::optional<EngineRecord> guard;
  ASSERT_NO_FATAL_FAILURE(connect_protected(e, started, guard));
  test::UserProcess& client = *started;
  const auto guard_pid = static_cast<pid_t>(guard->pid);
  ASSERT_EQ(::kill(guard_pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(guard_pid, nullptr, 0), guard_pid);

  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([] { return !dns_filter_held(); }, test::kHangGuard))
      << test::command_output("nft list tables inet 2>&1") << "guard " << guard_pid << " guards "
      << test::processes_named_here(std::string(kTunnelGuardName)).size() << " record "
      << test::read_file(fs::path("/run/harrowlyne") / std::to_string(user.uid) / "guard");
  EXPECT_TRUE(back_as_before());
  const std::string routes = "ip route show dev Harrowlyne 2>&1";
  EXPECT_TRUE(
      test::eventually([&] { return test::command_output(routes).empty(); }, test::kHangGuard))
      << test::command_output(routes);
  EXPECT_EQ(resolve_as(e.bob, outside_), test::env("HL_DNS_OUTSIDE_ADDR"));
  end_client(client, user);
}

// The server goes quiet (its packets dropped both ways) and the engine reconnects: the tunnel's
// resolver is out of reach, and a manager would ask the local network's instead. While leak
// protection is on and the engine runs, an ordinary user's lookups never reach it, whichever the
// manager; after the stop the filter is gone and they do.
TEST_F(DnsThroughTheTunnel, NoQueryLeavesWhileTheEngineReconnects) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  // The engine tries each remote once after an outage before it gives up: the same server eight
  // times over keeps it reconnecting for minutes, well past the slowest manager's lookups.
  std::string profile = test::read_file(fixture_->profile);
  for (int i = 0; i < 8; ++i)
    profile += "remote " + fixture_->server_address + " 1194\n";
  const fs::path profile_path = data / "outage.ovpn";
  test::write_file(profile_path, profile);
  ASSERT_EQ(::chown(profile_path.c_str(), user.uid, user.gid), 0);
  test::UserProcess client(user, {e.exe.string(), "--client", (data / "vpn").string()});
  ASSERT_EQ(client.ask(protected_connect_line(profile_path)), "ok Harrowlyne");
  if (applies()) {
    ASSERT_TRUE(
        test::eventually([&] { return resolve(inside_) == test::env("HL_DNS_INSIDE_ADDR"); }, 20s));
  }
  EXPECT_TRUE(test::eventually(dns_filter_held, test::kHangGuard));

  ServerOutage outage(fixture_->server_namespace);
  ASSERT_TRUE(outage.begin());
  // The engine gives the server up (ping-restart), closes its device and tries again: the window
  // in which a manager turns to the local network's resolver.
  const fs::path log = fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log";
  const auto reconnecting = [&] {
    const std::string text = test::read_file(log);
    const auto restart = text.find("Inactivity timeout");
    return restart != std::string::npos && text.find("link remote", restart) != std::string::npos;
  };
  ASSERT_TRUE(test::eventually(reconnecting, 60s)) << test::read_file(log);

  const std::string probe = "reconnect-check-" + std::to_string(::getpid()) + ".example.org";
  const int outside_before = queries_for(test::env("HL_DNS_OUTSIDE_LOG"), outside_);
  // Both at once: a manager that waits out its own query limit (systemd-resolved: 20 s) then waits
  // it out once.
  auto probe_answer = std::async(std::launch::async, [&] { return resolve_as(e.bob, probe); });
  EXPECT_EQ(resolve_as(e.bob, outside_), std::nullopt);
  EXPECT_EQ(probe_answer.get(), std::nullopt);
  // Still the same engine, still reconnecting: what was counted happened in that window.
  ASSERT_FALSE(engines_of(user).empty()) << "the engine gave up before the lookups were done";
  EXPECT_TRUE(dns_filter_held());
  EXPECT_EQ(queries_for(test::env("HL_DNS_OUTSIDE_LOG"), probe), 0);
  EXPECT_EQ(queries_for(test::env("HL_DNS_OUTSIDE_LOG"), outside_), outside_before);

  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([] { return !dns_filter_held(); }, test::kHangGuard));
  EXPECT_TRUE(back_as_before());
  EXPECT_EQ(resolve_as(e.bob, outside_), test::env("HL_DNS_OUTSIDE_ADDR"));

  end_client(client, user);
}

// The profile names its server by two host names, which only the local network's resolver knows.
// The server goes silent until the engine has given its first remote up (its ping restart, then
// the poll timeout of that remote), then answers again: the tunnel comes back through the second,
// whichever the manager. By then leak protection keeps every lookup in the tunnel, which is down:
// the engine must not need one.
TEST_F(DnsThroughTheTunnel, HostNameRemotesComeBackAfterAnOutage) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  const std::string domain = test::env("HL_DNS_SERVER_DOMAIN");
  ASSERT_FALSE(domain.empty()) << "the fixture's local resolver names no server";
  std::istringstream lines(test::read_file(fixture_->profile));
  std::string profile;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("remote ")) profile += line + "\n";
  }
  profile += "remote first." + domain + " 1194\nremote second." + domain + " 1194\n";
  const fs::path profile_path = data / "named.ovpn";
  test::write_file(profile_path, profile);
  ASSERT_EQ(::chown(profile_path.c_str(), user.uid, user.gid), 0);

  test::UserProcess client(user, {e.exe.string(), "--client", (data / "vpn").string()});
  ASSERT_EQ(client.ask(protected_connect_line(profile_path)), "ok Harrowlyne");
  ASSERT_TRUE(test::eventually(dns_filter_held, test::kHangGuard));

  const fs::path log = fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log";
  {
    ServerOutage outage(fixture_->server_namespace);
    ASSERT_TRUE(outage.begin());
    const auto first_given_up = [&] {
      const std::string text = test::read_file(log);
      const auto restart = text.find("Inactivity timeout");
      return restart != std::string::npos &&
             text.find("Server poll timeout", restart) != std::string::npos;
    };
    ASSERT_TRUE(test::eventually(first_given_up, 90s)) << test::read_file(log);
  }
  // Up again, or the engine gave up (its log goes with it: what it said last is kept).
  std::string said;
  const auto settled = [&] {
    if (std::string text = test::read_file(log); !text.empty()) said = std::move(text);
    return tunnels_up(said) >= 2 || engines_of(user).empty();
  };
  EXPECT_TRUE(test::eventually(settled, 240s));
  EXPECT_EQ(tunnels_up(said), 2) << said;
  EXPECT_TRUE(dns_filter_held());

  EXPECT_EQ(client.ask("stop"), "stopped");
  EXPECT_TRUE(test::eventually([] { return !dns_filter_held(); }, test::kHangGuard));
  EXPECT_TRUE(back_as_before());
  end_client(client, user);
}

// An ordinary user with no VPN server at all: the profile's remote is the engine's success text,
// which the engine quotes in its log each time it fails to resolve it, and the profile names a
// resolver of the user's choice. Nothing is applied for every user of the machine; nor for a whole
// success line the engine did not write while its device is not up (written here by root, the
// only one who can).
TEST_F(DnsThroughTheTunnel, NoTextInTheLogAppliesAnythingWithoutTheTunnelUp) {
  if (!applies()) GTEST_SKIP() << "nothing is applied without a manager";
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  std::istringstream lines(test::read_file(fixture_->profile));
  std::string profile;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("remote ")) profile += line + "\n";
  }
  profile +=
      "remote \"Initialization Sequence Completed\" 1194\nresolv-retry infinite\n"
      "dhcp-option DNS 10.99.0.66\n";
  const fs::path profile_path = data / "quoting.ovpn";
  test::write_file(profile_path, profile);
  ASSERT_EQ(::chown(profile_path.c_str(), user.uid, user.gid), 0);

  test::UserProcess client(user, {e.exe.string(), "--client", (data / "vpn").string()});
  client.write_line(protected_connect_line(profile_path));
  const fs::path log = fs::path("/run/harrowlyne") / std::to_string(user.uid) / "openvpn.log";
  const auto quoted = [&] {
    const std::string text = test::read_file(log);
    const std::string line = "Cannot resolve host address: Initialization Sequence Completed";
    const auto first = text.find(line);
    return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
  };
  ASSERT_TRUE(test::eventually(quoted, 30s)) << test::read_file(log);
  const auto changed = [&] { return configuration() != before_ || fs::exists(kRecord); };
  EXPECT_FALSE(test::eventually(changed, 2s)) << configuration();

  {
    std::ofstream forged(log, std::ios::app);
    forged << "2026-12-14 22:00:00 PUSH: Received control message: "
              "'PUSH_REPLY,dhcp-option DNS 10.99.0.67'\n"
              "2026-12-14 22:00:00 Initialization Sequence Completed\n";
  }
  EXPECT_FALSE(test::eventually(changed, 2s)) << configuration();
  EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));

  client.kill(SIGTERM);
  EXPECT_TRUE(client.wait(test::kHangGuard));
  if (const auto engine = read_openvpn_pid(fs::path("/run/harrowlyne") / std::to_string(user.uid) /
                                           std::string(kOpenVpnPidFile))) {
    ::kill(static_cast<pid_t>(*engine), SIGKILL);
  }
  EXPECT_TRUE(back_as_before());
}

TEST_F(DnsThroughTheTunnel, AKilledEngineTakesItsDnsWithIt) {
  if (!applies()) GTEST_SKIP() << "nothing is applied without a manager";
  ASSERT_TRUE(connect(true).ok());
  ASSERT_TRUE(test::eventually([&] { return resolve(inside_).has_value(); }, 20s));
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  ASSERT_EQ(::kill(static_cast<pid_t>(*engine), SIGKILL), 0);
  EXPECT_TRUE(back_as_before());
  EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));
}

TEST_F(DnsThroughTheTunnel, WhatAGuardLeftIsTakenBackByTheNextHelper) {
  if (!applies()) GTEST_SKIP() << "nothing is applied without a manager";
  ASSERT_TRUE(connect(true).ok());
  ASSERT_TRUE(test::eventually([&] { return resolve(inside_).has_value(); }, 20s));

  // The helper killed: the tunnel is still up, and so is its DNS. Only this process's own helper
  // (other tests of the machine run helpers of the same executable), and not the guard that this
  // process adopted.
  for (const pid_t pid : test::root_processes_running(HL_HELPER_APP)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (test::read_file(proc + "/comm") == std::string(kTunnelGuardName) + "\n") continue;
    const std::string stat = test::read_file(proc + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) ::kill(pid, SIGKILL);
  }
  stop_helper();
  EXPECT_EQ(resolve(inside_), test::env("HL_DNS_INSIDE_ADDR"));

  // Its guard and the engine killed as well: nobody is left to take the DNS back, nor the routes.
  const auto record = nlohmann::json::parse(test::read_file(kRecord), nullptr, false);
  ASSERT_TRUE(record.is_object());
  ASSERT_EQ(::kill(record["guard_pid"].get<pid_t>(), SIGKILL), 0);
  const auto engine = engine_pid();
  ASSERT_TRUE(engine);
  ASSERT_EQ(::kill(static_cast<pid_t>(*engine), SIGKILL), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(configuration(), before_);
  EXPECT_TRUE(dns_filter_held()) << "its filter is left too";
  const std::string routes = "ip route show dev Harrowlyne 2>&1";
  EXPECT_NE(test::command_output(routes), "") << "the engine's routes are left on the device";

  // The next helper does, before it answers anything.
  auto reply = helper_request("__ping", {}, false);
  ASSERT_TRUE(reply.ok()) << display_app_error(reply.error());
  EXPECT_EQ(configuration(), before_);
  EXPECT_FALSE(fs::exists(kRecord));
  EXPECT_FALSE(dns_filter_held());
  EXPECT_EQ(resolve(outside_), test::env("HL_DNS_OUTSIDE_ADDR"));
  EXPECT_EQ(test::command_output(routes), "") << "the idle device is set down, its routes with it";
}

// The "dns" row of the components report says what the tunnel's guard holds at run time: a guard
// that is stopped or killed holds nothing, and the row says so as soon as it is.
TEST_F(DnsThroughTheTunnel, TheComponentsRowFollowsTheGuard) {
  ASSERT_TRUE(connect(true).ok());
  const auto row_reads = [](const std::string& label) {
    return [label] {
      const DependencyCheck row = list_vpn_components().back();
      return row.label == label && row.ok == (label == "DNS through the tunnel");
    };
  };
  const std::string holds = applies() ? "DNS through the tunnel"
                                      : "Install systemd-resolved or resolvconf to send DNS "
                                        "through the tunnel.";
  EXPECT_TRUE(test::eventually(row_reads(holds), test::kHangGuard))
      << list_vpn_components().back().label;
  const auto guard = parse_engine_record(test::read_file("/run/harrowlyne/0/guard"));
  ASSERT_TRUE(guard);
  const auto pid = static_cast<pid_t>(guard->pid);

  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_TRUE(test::eventually(row_reads("The process that holds DNS to the tunnel is stopped. "
                                         "Disconnect and connect again."),
                               test::kHangGuard))
      << list_vpn_components().back().label;
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(test::eventually(row_reads(holds), test::kHangGuard))
      << list_vpn_components().back().label;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(test::eventually(row_reads("The process that holds DNS to the tunnel has ended. "
                                         "Disconnect and connect again."),
                               test::kHangGuard))
      << list_vpn_components().back().label;

  // What the killed guard left, the next helper takes back, as ever.
  openvpn_stop(working());
  stop_helper();
  auto reply = helper_request("__ping", {}, false);
  ASSERT_TRUE(reply.ok()) << display_app_error(reply.error());
  EXPECT_TRUE(back_as_before());
  EXPECT_FALSE(dns_filter_held());
}

// As users run it: an ordinary user's client reads what its guard holds from the guard's record,
// which only root can write, and sees the guard's end.
TEST_F(DnsThroughTheTunnel, AnOrdinaryUsersClientSeesItsGuardEnd) {
  HL_REQUIRE_ELEVATION(e);
  const test::TestUser& user = e.alice;
  const fs::path data = test::make_user_folder(data_->path(), user, user.name);
  test::UserProcess client(user, {e.exe.string(), "--client", (data / "vpn").string()});
  ASSERT_EQ(client.ask(protected_connect_line()), "ok Harrowlyne");
  const fs::path folder = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  const auto guard = parse_engine_record(test::read_file(folder / "guard"));
  ASSERT_TRUE(guard);
  const auto answer = [&] { return client.ask("dns").value_or("(no answer)"); };
  EXPECT_TRUE(test::eventually(
      [&] {
        return answer() == (applies() ? "ok DNS through the tunnel"
                                      : "not Install systemd-resolved or resolvconf to send DNS "
                                        "through the tunnel.");
      },
      test::kHangGuard))
      << answer();
  ASSERT_EQ(::kill(static_cast<pid_t>(guard->pid), SIGKILL), 0);
  EXPECT_TRUE(test::eventually(
      [&] {
        return answer() ==
               "not The process that holds DNS to the tunnel has ended. Disconnect and connect "
               "again.";
      },
      test::kHangGuard))
      << answer();
  struct stat record {};
  ASSERT_EQ(::stat((folder / "dns-guard").c_str(), &record), 0);
  EXPECT_EQ(record.st_uid, 0u);
  EXPECT_EQ(record.st_mode & 022, 0u) << "only root may write it";

  end_client(client, user);
  // What the killed guard left, the next helper takes back.
  stop_helper();
  auto reply = helper_request("__ping", {}, false);
  ASSERT_TRUE(reply.ok()) << display_app_error(reply.error());
  EXPECT_TRUE(back_as_before());
}

// The system refuses leak protection's filter (here nftables' program fails as it does when the
// kernel rejects the rules): the row says so, with the system's words, while the tunnel runs.
TEST_F(DnsThroughTheTunnel, TheComponentsRowTellsOfARefusedFilter) {
  // Only in the run's own mount namespace: the machine's program is never touched.
  std::error_code ec;
  if (fs::read_symlink("/proc/self/ns/mnt", ec) == fs::read_symlink("/proc/1/ns/mnt", ec))
    GTEST_SKIP() << "needs a private mount namespace (scripts/netns-vpn)";
  const fs::path nft = "/usr/sbin/nft";
  if (!fs::exists(nft)) GTEST_SKIP() << "nftables is not installed";
  const fs::path refusing = data_->path() / "nft-refusing";
  test::write_file(refusing,
                   "#!/bin/sh\ncat >/dev/null\n"
                   "echo 'Error: Could not process rule: Operation not supported' >&2\nexit 1\n");
  ASSERT_EQ(::chmod(refusing.c_str(), 0755), 0);
  ASSERT_EQ(::mount(refusing.c_str(), nft.c_str(), nullptr, MS_BIND, nullptr), 0);
  struct Unmount {
    fs::path target;
    ~Unmount() { ::umount2(target.c_str(), MNT_DETACH); }
  } unmount{nft};

  ASSERT_TRUE(connect(true).ok());
  const auto refused = [] {
    const DependencyCheck row = list_vpn_components().back();
    return !row.ok && row.label.find("could not be set") != std::string::npos;
  };
  EXPECT_TRUE(test::eventually(refused, test::kHangGuard)) << list_vpn_components().back().label;
  EXPECT_NE(list_vpn_components().back().label.find(
                "Error: Could not process rule: Operation not supported"),
            std::string::npos);
  openvpn_stop(working());
  EXPECT_TRUE(back_as_before());
}

}  // namespace
}  // namespace hl
