// Connect and disconnect, again and again, through `hlctl` beside the namespace VPN fixture as
// root, with kills mixed in: the engine, the privileged helper, the tunnel guard (the privileged
// side that outlives the client) and hlctl itself, at rest and in the middle of a connect. After
// every cycle nothing of the tunnel is left: no engine or guard process, no working file, no
// address or route on the device, no change to the routes or to the resolver configuration, no
// socket in the helper's folder.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "hlctl_driver.h"
#include "support/elevation.h"
#include "support/fixture_service.h"
#include "support/forked.h"
#include "support/soak.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The children of `parent` (the helper an hlctl started, and what it runs).
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) found.push_back(std::stoi(pid));
  }
  return found;
}

// Waits (a hang guard only) until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Everything of the machine a tunnel may change, as text to compare.
struct Footprint {
  std::string routes;
  std::string resolver;
  std::string device_addresses;
  bool device_up = false;
  std::vector<std::string> files;  // working files and sockets left in the known folders

  static Footprint take(const fs::path& data) {
    Footprint now;
    now.routes = test::command_output("ip route show table all; ip -6 route show table all");
    now.resolver = test::read_file("/etc/resolv.conf");
    now.device_addresses = test::command_output("ip -o addr show dev Harrowlyne 2>/dev/null");
    std::ifstream flags("/sys/class/net/Harrowlyne/flags");
    unsigned long value = 0;
    if (flags >> std::hex >> value) now.device_up = (value & 1) != 0;
    for (const fs::path& folder : {fs::path("/run/harrowlyne"), data / "vpn"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(folder, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("openvpn.") || it->is_socket()) now.files.push_back(it->path());
      }
    }
    return now;
  }
};

// Where the tunnel of the cycle that has just ended left the machine, against `before`.
void expect_nothing_left(const Footprint& before, const fs::path& data, int cycle) {
  SCOPED_TRACE("cycle " + std::to_string(cycle));
  // The guard ends shortly after its engine, once it has taken back what the engine set up.
  EXPECT_TRUE(eventually([] { return test::processes_named_here("openvpn").empty(); }))
      << "an engine runs";
  EXPECT_TRUE(eventually([] { return test::processes_named_here("harrowlyne-tun").empty(); }))
      << "a tunnel guard runs";
  Footprint after;
  eventually([&] {
    after = Footprint::take(data);
    return after.files.empty() && !after.device_up;
  });
  EXPECT_EQ(after.files, std::vector<std::string>{});
  EXPECT_FALSE(after.device_up) << "the tunnel device is still up";
  EXPECT_EQ(after.device_addresses, before.device_addresses);
  EXPECT_EQ(after.routes, before.routes);
  EXPECT_EQ(after.resolver, before.resolver);
}

json status_of(test::Hlctl& hlctl) {
  return hlctl.send("get_connection_status")["ok"];
}

// Polls as the interface does until the state is `state`; whether it came.
bool reaches(test::Hlctl& hlctl, const std::string& state) {
  return eventually([&] { return status_of(hlctl)["state"] == state; }, 30s);
}

pid_t engine_pid() {
  const auto engines = test::processes_named_here("openvpn");
  return engines.size() == 1 ? engines.front() : -1;
}

TEST(ConnectCyclesSoak, KillsAmongConnectsAndDisconnectsLeaveNothingBehind) {
  HL_REQUIRE_VPN_FIXTURE(fixture);
  // A request posted to an hlctl that has just been killed must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  auto service = test::FixtureService::start(fixture, &error);
  ASSERT_TRUE(service) << error;
  test::TempDir dir;
  test::ScopedEnv home("HOME", (dir.path() / "home").string());
  const fs::path data = dir.path() / "data";
  const std::vector<std::string> args{"--data-dir", data.string(), "--base-url",
                                      service->base_url()};
  // The fixture's own links settle first: an IPv6 address still on trial has no local route yet,
  // and would add one in the middle of the cycles.
  ASSERT_TRUE(eventually([] { return test::command_output("ip -6 addr show tentative").empty(); }));
  const Footprint before = Footprint::take(data);

  auto hlctl = std::make_unique<test::Hlctl>(args);
  json reply = hlctl->send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
  ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();
  ASSERT_EQ(hlctl->send("refresh_catalog"), (json{{"ok", 4}}));
  const auto restart = [&] {
    hlctl->kill_now();
    hlctl = std::make_unique<test::Hlctl>(args);
  };

  std::mt19937 random(4242);
  const int cycles = test::soak_count(200, 12);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int kind = cycle % 6;
    if (kind == 4) {
      // hlctl killed in the middle of a connect, at a random moment of it.
      hlctl->post("connect_vpn", {{"profileId", "srv11"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
      restart();
      // Whatever the kill left, a disconnect ends it.
      reply = hlctl->send("disconnect_vpn");
      ASSERT_TRUE(reply.contains("ok")) << reply.dump();
      ASSERT_TRUE(reaches(*hlctl, "disconnected"));
    } else {
      reply = hlctl->send("connect_vpn", {{"profileId", "srv11"}});
      ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
      const pid_t engine = engine_pid();
      ASSERT_GT(engine, 1);
      switch (kind) {
        case 0:
          ASSERT_EQ(hlctl->send("disconnect_vpn")["ok"]["state"], "disconnected");
          break;
        case 1:
          // The engine killed: the next polls notice.
          ASSERT_EQ(::kill(engine, SIGKILL), 0);
          ASSERT_TRUE(reaches(*hlctl, "disconnected"));
          break;
        case 2: {
          // The guard killed while the tunnel is up; the user disconnects later. What it would
          // have taken back is the next helper's to take back when it starts: a new hlctl's
          // first connect.
          const auto guards = test::processes_named_here("harrowlyne-tun");
          ASSERT_EQ(guards.size(), 1u);
          ASSERT_EQ(::kill(guards.front(), SIGKILL), 0);
          ASSERT_EQ(hlctl->send("disconnect_vpn")["ok"]["state"], "disconnected");
          restart();
          reply = hlctl->send("connect_vpn", {{"profileId", "srv11"}});
          ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
          ASSERT_EQ(hlctl->send("disconnect_vpn")["ok"]["state"], "disconnected");
          break;
        }
        case 5: {
          // The helper killed while the tunnel is up: the engine and its guard run on, and the
          // disconnect reaches them all the same.
          std::vector<pid_t> helpers;
          for (pid_t child : children_of(hlctl->pid())) {
            if (child != engine) helpers.push_back(child);
          }
          ASSERT_FALSE(helpers.empty()) << "no helper runs beside hlctl";
          for (pid_t helper : helpers)
            ::kill(helper, SIGKILL);
          ASSERT_EQ(status_of(*hlctl)["state"], "connected");
          ASSERT_EQ(hlctl->send("disconnect_vpn")["ok"]["state"], "disconnected");
          break;
        }
        case 3:
          // hlctl killed while connected: the engine runs on, and a new hlctl takes it over.
          restart();
          ASSERT_EQ(status_of(*hlctl)["state"], "connected");
          ASSERT_EQ(hlctl->send("disconnect_vpn")["ok"]["state"], "disconnected");
          break;
      }
    }
    expect_nothing_left(before, data, cycle);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(hlctl->finish(), 0) << hlctl->stderr_text();
  expect_nothing_left(before, data, cycles);
}

}  // namespace
}  // namespace hl
