// Outages as a user meets them, one row each: an ordinary user's backend (the real hlctl, run as
// that user) elevated through the run's own pkexec and polkit to the real application's helper, the
// real engine against the namespace fixture's server, leak protection on, and the resolver manager
// of the run (scripts/netns-vpn --dns). The server goes silent (its UDP dropped both ways in its
// namespace; it pushes "ping 2, ping-restart 10") or the client's link goes down, as a suspend
// would take it. The status is polled once a second, as the window does, and each second is kept:
// what the status said, whether the user's engine ran around the poll, and what the engine's own
// log had said by then. Every row holds that no second says disconnected while the engine runs,
// and none says protected for more than a moment once the engine has logged its restart.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/elevation.h"
#include "support/environment.h"
#include "support/fixture_service.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

enum class Fault { ServerSilent, LinkDown };
// When the fault ends: after its length, or sooner once the engine has ended, or once the engine
// has given up its first remote after its restart.
enum class Until { TheLength, TheEngineEnds, TheFirstRemoteIsGivenUp };
enum class Outcome {
  ComesBack,  // the fault ends while the engine still tries: the tunnel is back, the same session
  Ends,       // the engine gives up: the user is told, and nothing of the tunnel stays
};

struct FaultCase {
  const char* name;
  Fault fault;
  std::chrono::seconds length;  // how long the fault lasts at most
  Until until;
  std::string profile_lines;  // added to every profile the service hands out
  bool remote_names;          // the profile's remotes are two host names of the server's
  Outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& row) {
  return out << row.name;
}

const FaultCase kFaults[] = {
    {"ServerSilentFor20s", Fault::ServerSilent, 20s, Until::TheLength, "", false,
     Outcome::ComesBack},
    {"ServerSilentFor120s", Fault::ServerSilent, 120s, Until::TheEngineEnds, "", false,
     Outcome::Ends},
    {"PersistTunServerSilent", Fault::ServerSilent, 120s, Until::TheEngineEnds, "persist-tun\n",
     false, Outcome::Ends},
    // The engine tries each remote once for its poll time after a restart: two of them are given
    // up some 45 s after the restart, so the server answers again once the first is.
    {"TwoRemoteNamesServerSilent", Fault::ServerSilent, 60s, Until::TheFirstRemoteIsGivenUp, "",
     true, Outcome::ComesBack},
    {"LinkDownFor30s", Fault::LinkDown, 30s, Until::TheLength, "", false, Outcome::Ends},
};

constexpr const char* kDnsRecord = "/run/harrowlyne/dns-record";
constexpr const char* kGuardName = "harrowlyne-tun";
constexpr const char* kFilterPrefix = "harrowlyne_dns_";

// What the engine's log has said so far: its tunnel-ups, its restarts, and which came last.
struct EngineSaid {
  int ups = 0;
  int restarts = 0;
  bool restarting = false;       // a restart is its latest word
  bool remote_given_up = false;  // it gave up a remote since its first restart
};

EngineSaid read_engine_log(const fs::path& log) {
  std::ifstream in(log);
  EngineSaid said;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with(" Initialization Sequence Completed")) {
      ++said.ups;
      said.restarting = false;
    } else if (line.ends_with("] received, process restarting")) {
      ++said.restarts;
      said.restarting = true;
    } else if (said.restarts > 0 && line.find("Server poll timeout") != std::string::npos) {
      said.remote_given_up = true;
    }
  }
  return said;
}

// One poll of the status, with what surrounded it.
struct Second {
  std::string state;
  bool is_protected = false;
  std::int64_t since = 0;
  bool engine_ran = false;  // the user's engine ran before and after the poll
  EngineSaid engine;        // what its log said before the poll
};

std::string describe(const std::vector<Second>& trace) {
  std::ostringstream out;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const Second& s = trace[i];
    out << i << ": " << s.state << (s.is_protected ? " protected" : "")
        << (s.engine_ran ? " | engine" : " | no engine") << " up " << s.engine.ups << " restart "
        << s.engine.restarts << (s.engine.restarting ? " restarting" : "") << "\n";
  }
  return out.str();
}

// Processes that are alive, not waiting to be reaped.
std::vector<pid_t> alive(const std::vector<pid_t>& pids) {
  std::vector<pid_t> out;
  for (const pid_t pid : pids) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
      out.push_back(pid);
  }
  return out;
}

class OutageFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const FaultCase& row = GetParam();
    HL_REQUIRE_VPN_FIXTURE(f);
    HL_REQUIRE_ELEVATION(e);
    if (const std::string reason = test::env("HL_DNS_SKIP_REASON"); !reason.empty())
      GTEST_SKIP() << reason;
    if (test::env("HL_DNS_MANAGER").empty()) GTEST_SKIP() << "needs scripts/netns-vpn --dns";
    fixture_ = f;
    elevation_ = e;
    user_ = e.alice;
    manager_ = test::env("HL_DNS_MANAGER");
    run_folder_ = fs::path("/run/harrowlyne") / std::to_string(user_.uid);
    if (row.remote_names) {
      // The local network's resolver names the server, nobody else.
      server_domain_ = test::env("HL_DNS_SERVER_DOMAIN");
      if (server_domain_.empty()) GTEST_SKIP() << "the fixture's local resolver names no server";
    }

    std::string error;
    service_ = test::FixtureService::start(f, &error, [&](test::FakeSeed& seed) {
      for (auto& [node, profile] : seed.openvpn_configs)
        profile = adjusted(profile, row);
    });
    ASSERT_TRUE(service_) << error;
    before_ = configuration();

    home_ = test::make_user_folder(dir_.path(), user_, "home");
    const fs::path ca = home_ / "service-ca.pem";
    fs::copy_file(std::getenv("HARROWLYNE_TEST_CA_FILE"), ca);
    ASSERT_EQ(::chown(ca.c_str(), user_.uid, user_.gid), 0);
    fs::create_directories(home_ / "data");
    ASSERT_EQ(::chown((home_ / "data").c_str(), user_.uid, user_.gid), 0);
    // The run's copy: the checkout may lie in a folder only its owner enters.
    const fs::path hlctl = test::staged_program("hlctl").value_or(fs::path(HL_HLCTL_EXE));
    client_ = std::make_unique<test::UserProcess>(
        user_,
        std::vector<std::string>{hlctl.string(), "--data-dir", (home_ / "data").string(),
                                 "--base-url", service_->base_url()},
        std::vector<std::string>{"HOME=" + home_.string(), "USER=" + user_.name,
                                 "HARROWLYNE_TEST_CA_FILE=" + ca.string(),
                                 "HARROWLYNE_HELPER_EXE=" + e.exe.string()});
  }

  void TearDown() override {
    if (!elevation_) return;
    lift_fault();
    if (client_) {
      client_->kill(SIGTERM);
      EXPECT_TRUE(client_->wait(test::kHangGuard));
      client_.reset();
    }
    // Whatever a failure left running as root ends with the row, so the next row starts clean: an
    // engine first, whose guard then takes back what it held (routes, filter, resolver) and ends,
    // then the helper.
    for (const pid_t pid : test::engines_of(user_))
      ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::eventually(
        [&] { return !engine_runs() && alive(test::processes_named_here(kGuardName)).empty(); },
        test::kHangGuard));
    for (const pid_t pid : test::root_processes_running(elevation_->exe))
      ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::eventually(
        [&] {
          return test::root_processes_running(elevation_->exe).empty() &&
                 test::engines_of(user_).empty();
        },
        test::kHangGuard));
  }

  std::vector<std::string> remote_names() const {
    return {"first." + server_domain_, "second." + server_domain_};
  }

  std::string adjusted(const std::string& profile, const FaultCase& row) const {
    std::string out;
    std::istringstream lines(profile);
    for (std::string line; std::getline(lines, line);) {
      if (row.remote_names && line.starts_with("remote ")) continue;
      out += line + "\n";
    }
    if (row.remote_names) {
      for (const std::string& name : remote_names())
        out += "remote " + name + " 1194\n";
    }
    return out + row.profile_lines;
  }

  json send(const std::string& command, const json& args = json::object()) {
    const auto line =
        client_->ask(json{{"command", command}, {"args", args}}.dump(), 4 * test::kHangGuard);
    if (!line) return json{{"error", "no reply to " + command}};
    return json::parse(*line, nullptr, false);
  }

  // What the manager holds: the resolver file, or systemd-resolved's servers and domains of every
  // link that has some.
  std::string configuration() const { return test::resolver_configuration(manager_); }

  bool engine_runs() const { return !test::engines_of(user_).empty(); }

  // Polls the status, one second after the last poll began.
  Second poll() {
    const auto now = std::chrono::steady_clock::now();
    if (next_poll_ > now) std::this_thread::sleep_until(next_poll_);
    next_poll_ = std::max(next_poll_, now) + 1s;
    Second second;
    const bool ran_before = engine_runs();
    second.engine = read_engine_log(run_folder_ / "openvpn.log");
    const json status = send("get_connection_status");
    second.engine_ran = ran_before && engine_runs();
    if (status.contains("ok")) {
      second.state = status["ok"].value("state", "");
      second.is_protected = status["ok"].value("protected", false);
      if (status["ok"]["since"].is_number()) second.since = status["ok"]["since"];
      last_status_ = status["ok"];
    } else {
      second.state = "no answer: " + status.dump();
    }
    // The log goes with the engine: what it said stays counted.
    if (!trace_.empty() && second.engine.ups < trace_.back().engine.ups) {
      second.engine = trace_.back().engine;
      second.engine.restarting = false;
    }
    trace_.push_back(second);
    return second;
  }

  // Polls until `done` holds of a second, for at most `limit` polls; whether it did.
  bool poll_until(const std::function<bool(const Second&)>& done, std::chrono::seconds limit) {
    for (auto polls = 0s; polls < limit; polls += 1s) {
      if (done(poll())) return true;
    }
    return false;
  }

  void start_fault(Fault fault) {
    fault_ = fault;
    if (fault == Fault::ServerSilent) {
      const std::string in_server = "ip netns exec " + fixture_->server_namespace + " nft ";
      for (const std::string command :
           {"add table inet hl_outage",
            "'add chain inet hl_outage in { type filter hook input priority 0; }'",
            "'add chain inet hl_outage out { type filter hook output priority 0; }'",
            "add rule inet hl_outage in udp dport 1194 drop",
            "add rule inet hl_outage out udp sport 1194 drop"}) {
        ASSERT_EQ(test::command_output(in_server + command + " 2>&1"), "") << command;
      }
    } else {
      ASSERT_EQ(
          test::command_output("ip link set " + test::env("HL_DNS_LOCAL_LINK") + " down 2>&1"), "");
    }
  }
  void lift_fault() {
    if (!fault_) return;
    if (*fault_ == Fault::ServerSilent) {
      EXPECT_EQ(test::command_output("ip netns exec " + fixture_->server_namespace +
                                     " nft delete table inet hl_outage 2>&1"),
                "");
    } else {
      const std::string link = test::env("HL_DNS_LOCAL_LINK");
      EXPECT_EQ(test::command_output("ip link set " + link + " up 2>&1"), "");
      // What went with the link: the route to the service, and the link's resolver in
      // systemd-resolved, as a network manager sets them again when the link is back.
      EXPECT_EQ(test::command_output("ip route replace " + fixture_->service_address + "/32 via " +
                                     fixture_->server_address + " 2>&1"),
                "");
      if (manager_ == "resolved") {
        (void)test::command_output(test::env("HL_DNS_RESOLVECTL") + " dns " + link + " " +
                                   fixture_->server_address + " 2>&1");
      }
    }
    fault_.reset();
  }

  // Nothing of the tunnel stays: no engine, no guard, no filter, the resolver as before, and no
  // engine file in the run folder.
  ::testing::AssertionResult nothing_left() {
    std::string left;
    const bool clear = test::eventually(
        [&] {
          left.clear();
          if (engine_runs()) left += "an engine\n";
          if (!alive(test::processes_named_here(kGuardName)).empty()) left += "a guard\n";
          if (test::command_output("nft list tables 2>&1").find(kFilterPrefix) != std::string::npos)
            left += "a DNS filter\n";
          if (fs::exists(kDnsRecord)) left += "a DNS record\n";
          if (const std::string now = configuration(); now != before_)
            left += "the resolver changed:\n" + now + "was:\n" + before_;
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(run_folder_, ec)) {
            if (entry.path().filename().string().starts_with("openvpn."))
              left += "the run folder's " + entry.path().filename().string() + "\n";
          }
          return left.empty();
        },
        test::kHangGuard);
    if (clear) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << left;
  }

  json notifications_titled(const std::string& title) {
    json found = json::array();
    for (const json& item : send("notifications").value("ok", json::array())) {
      if (item.value("title", "") == title) found.push_back(item);
    }
    return found;
  }

  std::optional<test::VpnFixture> fixture_;
  std::optional<test::Elevation> elevation_;
  test::TestUser user_;
  std::string manager_;
  fs::path run_folder_;
  std::unique_ptr<test::FixtureService> service_;
  test::TempDir dir_;
  fs::path home_;
  std::string server_domain_;
  std::string before_;
  std::unique_ptr<test::UserProcess> client_;
  std::optional<Fault> fault_;
  std::chrono::steady_clock::time_point next_poll_;
  std::vector<Second> trace_;
  json last_status_;
};

TEST_P(OutageFaults, TheStatusFollowsTheEngineAndNothingStaysBehind) {
  const FaultCase& row = GetParam();

  // Signed in, leak protection and the address check on, approved, connected and protected.
  json reply = send("login", {{"email", "demo@example.com"}, {"password", "demo-password"}});
  ASSERT_EQ(reply["ok"]["signed_in"], true) << reply.dump();
  ASSERT_EQ(send("refresh_catalog"), (json{{"ok", 4}}));
  json settings = send("get_settings")["ok"];
  settings["dns_leak_protection"] = true;
  settings["ip_check_enabled"] = true;
  ASSERT_EQ(send("save_settings", {{"settings", settings}})["ok"], settings);
  ASSERT_EQ(send("request_elevation"), (json{{"ok", true}}));
  reply = send("connect_vpn", {{"profileId", "srv11"}});
  ASSERT_EQ(reply["ok"]["state"], "connected") << reply.dump();
  const std::int64_t since = reply["ok"]["since"];
  // The engine runs the row's profile.
  const std::string engine_profile = test::read_file(run_folder_ / "openvpn.conf");
  std::istringstream wanted(row.profile_lines);
  for (std::string line; std::getline(wanted, line);)
    EXPECT_NE(engine_profile.find(line + "\n"), std::string::npos) << line;
  if (row.remote_names) {
    // The helper may hand the engine the names' addresses: the client's copy holds the names.
    const std::string handed = test::read_file(home_ / "data/vpn/openvpn.conf");
    for (const std::string& name : remote_names())
      EXPECT_NE(handed.find(name), std::string::npos) << handed;
  }
  ASSERT_TRUE(poll_until([](const Second& s) { return s.is_protected; }, test::kHangGuard))
      << describe(trace_);
  const std::size_t fault_from = trace_.size();

  ASSERT_NO_FATAL_FAILURE(start_fault(row.fault));
  for (auto polls = 0s; polls < row.length; polls += 1s) {
    const Second second = poll();
    if (row.until == Until::TheEngineEnds && !second.engine_ran && second.state != "connecting")
      break;
    if (row.until == Until::TheFirstRemoteIsGivenUp && second.engine.remote_given_up) break;
  }
  lift_fault();

  if (row.outcome == Outcome::ComesBack) {
    // The engine reaches the server again by itself: connected, the same session.
    ASSERT_TRUE(
        poll_until([](const Second& s) { return s.engine.ups >= 2 && s.state == "connected"; },
                   test::kHangGuard + 15s))
        << describe(trace_);
    EXPECT_EQ(last_status_["since"], since) << last_status_.dump();
    EXPECT_EQ(last_status_["profile_id"], "srv11");
  } else {
    // The engine gives up by itself: the status says so once it has.
    ASSERT_TRUE(poll_until(
        [](const Second& s) {
          return !s.engine_ran && s.state != "connecting" && s.state != "connected";
        },
        test::kHangGuard + 60s))
        << describe(trace_);
  }
  // The trace is the row's record: each second as the window would have shown it.
  std::cout << row.name << ", the fault from second " << fault_from << " on:\n" << describe(trace_);

  // Each second of the outage: never disconnected while the engine runs, never protected for more
  // than a moment once the engine has logged its restart, and connecting while it restarts, with
  // the session's facts kept. The seconds that break it are named by their number in the trace.
  std::vector<std::size_t> not_following;
  std::vector<std::size_t> session_broken;
  int restarting_seconds = 0;
  int protected_in_a_row = 0;
  int longest_protected = 0;
  for (std::size_t i = fault_from; i < trace_.size(); ++i) {
    const Second& s = trace_[i];
    if (s.engine_ran && s.state != "connecting" && s.state != "connected")
      not_following.push_back(i);
    if (s.engine_ran && s.engine.restarting) {
      protected_in_a_row = s.is_protected ? protected_in_a_row + 1 : 0;
      longest_protected = std::max(longest_protected, protected_in_a_row);
      if (s.state == "connecting") {
        ++restarting_seconds;
        if (s.is_protected || s.since != since) session_broken.push_back(i);
      }
    } else {
      protected_in_a_row = 0;
    }
  }
  EXPECT_EQ(not_following, std::vector<std::size_t>{})
      << "seconds that say the tunnel is gone while its engine runs";
  EXPECT_EQ(session_broken, std::vector<std::size_t>{})
      << "seconds connecting, but protected or with another session's start";
  EXPECT_LE(longest_protected, 2) << "seconds in a row protected while the engine restarts";

  if (row.outcome == Outcome::ComesBack) {
    ASSERT_GT(restarting_seconds, 0) << "the engine's restart was never shown";
    // Connected again within five polls of the engine's own success line.
    std::size_t back = 0;
    while (trace_[back].engine.ups < 2)
      ++back;
    std::size_t shown = back;
    while (trace_[shown].state != "connected")
      ++shown;
    EXPECT_LE(shown - back, 5u) << "the engine's tunnel is back at second " << back;

    reply = send("disconnect_vpn");
    EXPECT_EQ(reply["ok"]["state"], "disconnected") << reply.dump();
    EXPECT_TRUE(nothing_left());
  } else {
    // Told once, with the reason when the engine gave one; nothing of the tunnel stays.
    const std::string state = last_status_.value("state", "");
    EXPECT_TRUE(state == "error" || state == "disconnected") << last_status_.dump();
    if (state == "error") {
      const json& error = last_status_["error"];
      EXPECT_TRUE(error.is_string() &&
                  error.get<std::string>().starts_with("The VPN connection was lost."))
          << last_status_.dump();
    }
    EXPECT_TRUE(nothing_left());
    poll();
    const json lost = notifications_titled("Connection lost");
    ASSERT_EQ(lost.size(), 1u) << send("notifications").dump();
    EXPECT_TRUE(lost[0]["message"].is_string() &&
                lost[0]["message"].get<std::string>().starts_with("The VPN connection was lost."))
        << lost.dump();
  }

  EXPECT_EQ(send("logout")["ok"]["signed_in"], false);
  EXPECT_TRUE(nothing_left());
}

INSTANTIATE_TEST_SUITE_P(Faults, OutageFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace hl
