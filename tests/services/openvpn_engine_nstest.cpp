// The engine control against a real OpenVPN server (scripts/netns-vpn): the client here is root,
// so the tunnel device is made in this process and the engine is started by the real privileged
// helper, launched directly.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/network_interfaces.h"
#include "platform/process_control.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/privileged_requests.h"
#include "privileged/tunnel_guard.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"
#include "services/root_client_suite.h"
#include "support/elevation.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/process_end.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The server's own end of the tunnel ("server 10.8.0.0 255.255.255.0" in the fixture): reached
// only through it.
constexpr const char* kServerTunnelAddress = "10.8.0.1";

constexpr const char* kWorkingFiles[] = {"openvpn.conf", "openvpn.auth", "openvpn.log",
                                         "openvpn.pid", "openvpn.status"};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The errno of a TCP connection attempt (0 when accepted) within 3 s; ETIMEDOUT when none came.
int tcp_connect_errno(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  int result = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    result = errno;
    if (result == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 3000) <= 0) {
        result = ETIMEDOUT;
      } else {
        socklen_t len = sizeof result;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len);
      }
    }
  }
  ::close(fd);
  return result;
}

// The IPv4 address the system has on the interface.
std::optional<std::string> interface_ipv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
    break;
  }
  ::freeifaddrs(list);
  return found;
}

// Every regular file below `root` that holds `secret`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& secret) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && slurp(it->path()).find(secret) != std::string::npos) {
      found.push_back(it->path());
    }
  }
  return found;
}

// The routes through the tunnel device, both families.
std::string tunnel_routes() {
  return test::command_output(
      "ip -4 route show dev Harrowlyne 2>/dev/null; "
      "ip -6 route show dev Harrowlyne 2>/dev/null");
}

// The device the system sends traffic for `address` through.
std::string route_device(const std::string& address) {
  const std::string route = test::command_output("ip route get " + address + " 2>&1");
  const auto at = route.find(" dev ");
  if (at == std::string::npos) return route;
  const auto name = at + 5;
  return route.substr(name, route.find(' ', name) - name);
}

class EngineOnFixture : public test::RootClientSuite {
 protected:
  void SetUp() override {
    HL_REQUIRE_VPN_FIXTURE(f);
    fixture_ = f;
    profile_ = slurp(f.profile);
  }
  void TearDown() override {
    if (fixture_) openvpn_stop(working());
  }

  Result<std::string> connect(const std::string& password) {
    return openvpn_connect({working(), profile_, fixture_->user, password, false});
  }

  std::optional<test::VpnFixture> fixture_;
  std::string profile_;
};

TEST_F(EngineOnFixture, BringsTheTunnelUpForgetsTheCredentialsAndStops) {
  EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ENETUNREACH) << "no tunnel yet";

  auto up = connect(fixture_->password);
  ASSERT_TRUE(up.ok()) << display_app_error(up.error());
  EXPECT_EQ(*up, "Harrowlyne");
  EXPECT_TRUE(openvpn_is_connected(working()));

  // The pushed address, as the engine logged it and as the system has it.
  const auto local = openvpn_local_ip(working());
  ASSERT_TRUE(local);
  EXPECT_THAT(*local, StartsWith("10.8.0."));
  EXPECT_EQ(interface_ipv4("Harrowlyne"), local);

  // Once up, no file holds the credentials: not the working folder, not the helper's run folder.
  EXPECT_FALSE(fs::exists(working() / "openvpn.auth"));
  EXPECT_FALSE(fs::exists(openvpn_engine_folder(working()) / "openvpn.auth"));
  EXPECT_THAT(files_holding(data_->path(), fixture_->password), ::testing::IsEmpty());
  EXPECT_THAT(files_holding("/run/harrowlyne", fixture_->password), ::testing::IsEmpty());

  // Traffic still flows: the server answers (refusing the port) through the tunnel.
  const auto before = interface_traffic_counters("Harrowlyne");
  EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ECONNREFUSED);
  // The engine counts what it hands the device after the kernel has taken it, and the answer may
  // reach this thread first: the counters are waited for, not read once.
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto after = interface_traffic_counters("Harrowlyne");
        return after.rx_bytes > before.rx_bytes && after.tx_bytes > before.tx_bytes;
      },
      test::kHangGuard));

  const auto pid = read_openvpn_pid(openvpn_engine_folder(working()) / "openvpn.pid");
  ASSERT_TRUE(pid);
  ASSERT_TRUE(is_process_alive(*pid));
  openvpn_stop(working());
  EXPECT_FALSE(is_process_alive(*pid));
  for (const char* name : kWorkingFiles)
    EXPECT_FALSE(fs::exists(working() / name)) << name;
  EXPECT_FALSE(openvpn_is_connected(working()));
}

TEST_F(EngineOnFixture, WrongPasswordFailsWithTheServersAnswer) {
  const auto started = std::chrono::steady_clock::now();
  auto result = connect(fixture_->password + "-wrong");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Command);
  EXPECT_EQ(result.error().text(),
            "OpenVPN failed: The VPN server refused the VPN user name or password.");
  EXPECT_THAT(openvpn_last_failure_log(), HasSubstr("AUTH_FAILED"));
  EXPECT_LT(took, 30s) << "the wrong password is told at once, not after the 40 s deadline";
  for (const char* name : kWorkingFiles)
    EXPECT_FALSE(fs::exists(working() / name)) << name;
  EXPECT_FALSE(openvpn_is_connected(working()));
}

// A server that pushes options this engine refuses (one meant for Windows, or malformed): the
// engine warns, goes on and brings the tunnel up, and so does the connect.
TEST_F(EngineOnFixture, PushedOptionsTheEngineRefusesLeaveTheConnectUp) {
  const char* refused[] = {"ip-win32 dynamic", "dhcp-pre-release", "dhcp-option",
                           "route notanaddr"};
  const std::unique_ptr<const test::VpnFixture, void (*)(const test::VpnFixture*)> cleared(
      &*fixture_, [](const test::VpnFixture* f) { f->push_to_user({}); });
  for (const char* option : refused) {
    SCOPED_TRACE(option);
    fixture_->push_to_user({option});
    auto up = connect(fixture_->password);
    ASSERT_TRUE(up.ok()) << display_app_error(up.error());
    const std::string log = slurp(openvpn_engine_folder(working()) / "openvpn.log");
    EXPECT_THAT(log, HasSubstr("Options error:")) << "the engine refused the option";
    EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ECONNREFUSED) << "traffic flows";
    openvpn_stop(working());
  }
}

// A server that never answers: the engine gives up after its own connect time-out, and the user
// reads why in one sentence.
TEST_F(EngineOnFixture, AServerThatDoesNotAnswerIsToldInOneSentence) {
  const std::string reachable = "remote " + fixture_->server_address + " 1194";
  ASSERT_NE(profile_.find(reachable), std::string::npos);
  const std::string base = profile_;
  for (const std::string& remote : {"remote " + fixture_->server_address + " 1999",  // closed port
                                    std::string("remote 10.99.0.77 1194")}) {        // no host
    SCOPED_TRACE(remote);
    profile_ = base;
    profile_.replace(profile_.find(reachable), reachable.size(), remote);
    auto result = connect(fixture_->password);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "OpenVPN failed: The VPN server did not answer.");
    EXPECT_THAT(openvpn_last_failure_log(), HasSubstr("Exiting due to fatal error"));
  }
}

// The credentials file is gone once the tunnel is up; a profile asking the engine to read it again
// at every renegotiation must not end the tunnel then, nor at a soft restart.
TEST_F(EngineOnFixture, TunnelOutlivesRenegotiationsAndASoftRestart) {
  profile_ += "reneg-sec 5\nauth-nocache\n";
  auto up = connect(fixture_->password);
  ASSERT_TRUE(up.ok()) << display_app_error(up.error());
  const fs::path folder = openvpn_engine_folder(working());
  const auto pid = read_openvpn_pid(folder / "openvpn.pid");
  ASSERT_TRUE(pid);
  const auto count = [&](std::string_view text) {
    const std::string log = slurp(folder / "openvpn.log");
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  };
  const auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    return done();
  };
  // Each handshake after the first is a renegotiation.
  EXPECT_TRUE(within(20s, [&] { return count("Control Channel:") >= 3; }))
      << slurp(folder / "openvpn.log");
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGUSR1), 0);
  EXPECT_TRUE(within(20s, [&] { return count("Initialization Sequence Completed") >= 2; }))
      << slurp(folder / "openvpn.log");
  EXPECT_TRUE(is_process_alive(*pid)) << slurp(folder / "openvpn.log");
  EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ECONNREFUSED) << "traffic still flows";
}

TEST_F(EngineOnFixture, AKilledEngineIsNoLongerConnected) {
  auto up = connect(fixture_->password);
  ASSERT_TRUE(up.ok()) << display_app_error(up.error());
  const fs::path folder = openvpn_engine_folder(working());
  const auto pid = read_openvpn_pid(folder / "openvpn.pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(openvpn_is_connected(working()));
  EXPECT_TRUE(openvpn_is_connected(working())) << "confirmed engine";

  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  ASSERT_TRUE(test::process_ended(static_cast<pid_t>(*pid), test::kHangGuard));
  // The persistent device is still there; only the engine is gone.
  EXPECT_TRUE(network_interface_exists("Harrowlyne"));
  EXPECT_FALSE(openvpn_is_connected(working()));

  // Its guard clears the run folder: the profile with its keys, the log, PID and status files.
  for (const char* name :
       {"openvpn.conf", "openvpn.auth", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(folder / name); }, test::kHangGuard))
        << name;
  }

  // Files left over all the same (a guard that was itself killed), the PID taken by another
  // process and the log showing the tunnel up: the bare device tells.
  const pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  { std::ofstream(folder / "openvpn.pid") << other << "\n"; }
  {
    std::ofstream(folder / "openvpn.log")
        << "2026-12-14 22:34:45 Initialization Sequence Completed\n";
  }
  EXPECT_EQ(find_tunnel_interface(), std::nullopt);
  EXPECT_FALSE(openvpn_is_connected(working()));
  EXPECT_EQ(openvpn_local_ip(working()), std::nullopt);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// A guard that had not caught up with its engine's log when the engine was killed (a busy machine)
// still learns from the rest of the log that the tunnel was up, and clears its output too.
TEST_F(EngineOnFixture, AGuardBehindItsEnginesLogStillClearsItsOutput) {
  const fs::path folder = openvpn_engine_folder(working());
  // The engine's handshake goes unanswered until its guard is held: its server is out of reach
  // until then, so the engine cannot say it is up first, however slow the machine.
  const std::string cut =
      "nft add table ip held_handshake && "
      "nft add chain ip held_handshake out "
      "'{ type filter hook output priority 0; }' && "
      "nft add rule ip held_handshake out ip daddr " +
      fixture_->server_address + " udp dport 1194 drop";
  const auto reach_again = [] {
    (void)std::system("nft delete table ip held_handshake 2>/dev/null");
  };
  struct ReachAtTheEnd {
    decltype(reach_again)& now;
    ~ReachAtTheEnd() { now(); }
  } reach_at_the_end{reach_again};
  ASSERT_EQ(test::command_output(cut + " 2>&1"), "");
  // Held still from the moment it is recorded (it has told the helper who it is by then). An
  // earlier test's record names a guard that may still be finishing its own work: that one is
  // left alone.
  const auto earlier = parse_engine_record(test::read_file(folder / "guard"));
  std::vector<pid_t> held;
  std::jthread holder([&](std::stop_token stop) {
    while (!stop.stop_requested() && held.empty()) {
      if (const auto recorded = parse_engine_record(test::read_file(folder / "guard"));
          recorded && recorded != earlier) {
        for (const pid_t guard : test::processes_named_here(std::string(kTunnelGuardName))) {
          if (guard == static_cast<pid_t>(recorded->pid) && ::kill(guard, SIGSTOP) == 0)
            held.push_back(guard);
        }
      }
      if (held.empty()) std::this_thread::sleep_for(1ms);
    }
    reach_again();
  });
  auto up = connect(fixture_->password);
  holder.request_stop();
  holder.join();
  // Let go at the latest when the test ends, whatever stopped it.
  struct Resume {
    std::vector<pid_t>& guards;
    void now() {
      for (const pid_t guard : guards)
        ::kill(guard, SIGCONT);
      guards.clear();
    }
    ~Resume() { now(); }
  } resume{held};
  ASSERT_TRUE(up.ok()) << display_app_error(up.error());
  ASSERT_FALSE(held.empty()) << "no guard was seen";
  const auto pid = read_openvpn_pid(folder / "openvpn.pid");
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  ASSERT_TRUE(test::process_ended(static_cast<pid_t>(*pid), test::kHangGuard));
  resume.now();
  for (const char* name : {"openvpn.conf", "openvpn.log", "openvpn.pid", "openvpn.status"}) {
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(folder / name); }, test::kHangGuard))
        << name;
  }
}

// The engine gone without its own clean-up: its routes must not keep the traffic on a device that
// carries nothing any more, and the next engine starts as if on a fresh device.
TEST_F(EngineOnFixture, AKilledEnginesRoutesGoWithIt) {
  // A local network with a gateway, as a desktop has it: the outside (here an address no
  // namespace holds) and the service are reached through it without the tunnel.
  const std::string outside = "192.0.2.10";
  const std::string gateway = "default via " + fixture_->server_address;
  ASSERT_EQ(std::system(("ip route replace " + gateway).c_str()), 0);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> gone_after(
      &gateway,
      [](const std::string* route) { (void)std::system(("ip route del " + *route).c_str()); });
  const std::string local_link = route_device(outside);
  ASSERT_NE(local_link, "Harrowlyne");
  EXPECT_EQ(tcp_connect_errno(fixture_->service_address, 9), ECONNREFUSED);

  profile_ += "redirect-gateway def1\n";
  for (const char* round : {"first engine", "next engine"}) {
    SCOPED_TRACE(round);
    auto up = connect(fixture_->password);
    ASSERT_TRUE(up.ok()) << display_app_error(up.error());
    const fs::path folder = openvpn_engine_folder(working());
    EXPECT_EQ(route_device(outside), "Harrowlyne") << slurp(folder / "openvpn.log");
    EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ECONNREFUSED) << "traffic flows";
    // The fixture's server gives no IPv6, so the engine's IPv6 default routes are set as it
    // would set them.
    ASSERT_EQ(std::system("ip -6 route add ::/1 dev Harrowlyne && "
                          "ip -6 route add 8000::/1 dev Harrowlyne"),
              0);

    const auto pid = read_openvpn_pid(folder / "openvpn.pid");
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
    ASSERT_TRUE(test::process_ended(static_cast<pid_t>(*pid), test::kHangGuard));
    EXPECT_TRUE(test::eventually([] { return tunnel_routes().empty(); }, test::kHangGuard))
        << tunnel_routes();
    EXPECT_EQ(route_device(outside), local_link);
    EXPECT_EQ(tcp_connect_errno(fixture_->service_address, 9), ECONNREFUSED)
        << "the service is answered over the local network again";
    EXPECT_TRUE(network_interface_exists("Harrowlyne")) << "the device itself stays";
  }

  // A connect over a running engine: the engine it replaces ends, and its guard after it, and the
  // new engine's routes stay.
  ASSERT_TRUE(connect(fixture_->password).ok());
  const auto guard = parse_engine_record(slurp("/run/harrowlyne/0/guard"));
  ASSERT_TRUE(guard);
  auto again = connect(fixture_->password);
  ASSERT_TRUE(again.ok()) << display_app_error(again.error());
  EXPECT_TRUE(test::eventually([&] { return !is_process_alive(guard->pid); }, test::kHangGuard));
  EXPECT_EQ(route_device(outside), "Harrowlyne") << tunnel_routes();
  EXPECT_EQ(tcp_connect_errno(kServerTunnelAddress, 9), ECONNREFUSED) << "traffic flows";
}

}  // namespace
}  // namespace hl
