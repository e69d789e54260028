// A user's whole road through the real window: an ordinary user's window (the real GTK +
// WebKitGTK program under Xvfb), approval through the real pkexec and polkit at start, the real
// helper and engine against the private OpenVPN server of the namespace fixture, and the service
// stand-in reached through the tunnel once it is up. Sign-in with the e-mailed code, the
// subscription chooser, the locations, a connect from the list, the tunnel protected and its
// counters, every tab, an invoice and a ticket, the disconnect and the finished session, the
// sign-out; a tunnel left up when the window closes and adopted when it opens again; a server that
// stops answering. A numbered screenshot per step lands in test-results/e2e/road/ of the build
// folder (the road's steps are the demo's too: user_road.h).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_lock.h"
#include "core/state/state_file.h"
#include "support/elevation.h"
#include "support/fixture_service.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"
#include "support/window_driver.h"
#include "user_road.h"
#include "user_window.h"

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hands `path` and everything below it to `user`.
void give_to(const fs::path& path, const test::TestUser& user) {
  ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path;
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    ASSERT_EQ(::chown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
}

// The fixture, the service stand-in beside it and an ordinary user's window: the user's home with
// the data folder pointed at the service (the address check on, so that the window can show the
// protection) and the service's test CA where the user can read it.
class WindowOnTheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HL_REQUIRE_VPN_FIXTURE(f);
    HL_REQUIRE_ELEVATION(e);
    fixture_ = f;
    elevation_ = e;
    std::string error;
    service_ = test::FixtureService::start(f, &error, [](test::FakeSeed& seed) {
      test::add_second_subscription(seed, test::kCodeAccount.email);
    });
    ASSERT_TRUE(service_) << error;
  }
  void TearDown() override {
    window_.reset();
    session_.reset();
    // Whatever the window left running as root ends with the test: its helper, and an engine a
    // failed test left up, so that the next test starts clean.
    if (!elevation_) return;
    for (const pid_t pid : test::root_processes_running(elevation_->exe))
      ::kill(pid, SIGKILL);
    for (const pid_t pid : test::engines_of(elevation_->alice))
      ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::eventually(
        [&] {
          return test::root_processes_running(elevation_->exe).empty() &&
                 test::engines_of(elevation_->alice).empty();
        },
        test::kHangGuard));
  }

  // The user's home: the data folder pointed at the service (the address check on, so that the
  // window can show the protection) and the service's test CA where the user can read it.
  fs::path make_home(const test::TestUser& user) {
    const fs::path home = test::make_user_folder(dir_.path(), user, "home");
    for (const char* folder : {"data/harrowlyne", "config", "cache", "Downloads", "runtime"})
      fs::create_directories(home / folder);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    fs::copy_file(std::getenv("HARROWLYNE_TEST_CA_FILE"), home / "service-ca.pem");
    AppState state;
    state.settings.base_url = service_->base_url();
    state.settings.ip_check_enabled = true;
    EXPECT_TRUE(save_app_state(home / "data/harrowlyne/app-state.json", state));
    give_to(home, user);
    return home;
  }

  // Starts the window as `user` with `home` (a new home when none is given).
  test::UserWindow& open_window(const test::TestUser& user, fs::path home = {},
                                const std::string& shots = "") {
    if (home.empty()) home = make_home(user);
    window_.reset();
    session_.reset();
    session_ = std::make_unique<test::WindowSession>(
        display_, elevation_->exe,
        std::vector<std::string>{"HOME=" + home.string(), "USER=" + user.name,
                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=",
                                 "HARROWLYNE_TEST_CA_FILE=" + (home / "service-ca.pem").string()},
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                 "--regid=" + std::to_string(user.gid), "--init-groups", "--"});
    window_ = std::make_unique<test::UserWindow>(
        *session_, display_, fs::path(HARROWLYNE_BINARY_DIR) / "test-results/e2e" / shots);
    window_->resize(840, 780);
    return *window_;
  }

  // Closes the window as its user does (the web driver ends the program's session); returns once
  // the program has ended and its data folder is free for the next start (a program on its way
  // out leaves /proc's view of it before it lets go of its files).
  void close_window(const test::TestUser& user, const fs::path& home) {
    window_.reset();
    session_.reset();
    EXPECT_TRUE(test::eventually([&] { return !runs_as(user); }, 30s));
    EXPECT_TRUE(test::eventually(
        [&] {
          const auto lock = FolderLock::take(home / "data/harrowlyne");
          return lock.ok() && lock.value().has_value();
        },
        30s));
  }

  // Whether the application runs as `user` in this run.
  bool runs_as(const test::TestUser& user) const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code link_error;
      if (fs::read_symlink(entry.path() / "exe", link_error) != elevation_->exe) continue;
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && info.st_uid == user.uid) return true;
    }
    return false;
  }

  std::optional<test::VpnFixture> fixture_;
  std::optional<test::Elevation> elevation_;
  std::unique_ptr<test::FixtureService> service_;
  test::TempDir dir_;
  test::VirtualDisplay display_;
  std::unique_ptr<test::WindowSession> session_;
  std::unique_ptr<test::UserWindow> window_;
};

// What the Statistics tab says the tunnel carried: its "Received / Sent" row.
std::string carried(test::UserWindow& window) {
  return window.session()
      .execute(
          "const row = [...document.querySelectorAll('.kv-row')]"
          "  .find((r) => r.innerText.includes('Received / Sent'));"
          "return row ? row.querySelector('.stats-figure').innerText : '';")
      .get<std::string>();
}

// Some hundred kilobytes through the tunnel to the server's end (refused there, but sent), enough
// for a session's total to show in megabytes.
void send_bulk_through_tunnel() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.8.0.1", &to.sin_addr);
  const std::string payload(1200, 'x');
  for (int i = 0; i < 200; ++i)
    (void)::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
  ::close(fd);
}

// The server's namespace drops every packet of the main server's port, or lets them through again.
void drop_server_packets(const test::VpnFixture& fixture, bool drop) {
  const std::string in_server = "ip netns exec " + fixture.server_namespace + " nft ";
  const std::string command =
      drop ? in_server + "add table inet hl_drop && " + in_server +
                 "'add chain inet hl_drop in { type filter hook input priority 0; }' && " +
                 in_server + "add rule inet hl_drop in udp dport 1194 drop"
           : in_server + "delete table inet hl_drop";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(WindowOnTheFixture, AnOrdinaryUserWalksTheWholeRoadThroughTheWindow) {
  const test::VpnFixture& fixture = *fixture_;
  const test::Elevation& elevation = *elevation_;
  // The road's screenshots are this run's only.
  fs::remove_all(fs::path(HARROWLYNE_BINARY_DIR) / "test-results/e2e/road");
  const fs::path home = make_home(elevation.alice);
  test::UserWindow& window = open_window(elevation.alice, home, "road");
  test::WindowSession& session = window.session();
  test::UserRoad road(window);
  const auto walk = [&](const auto& step) {
    try {
      step();
    } catch (const test::RoadFailure& e) {
      FAIL() << e.what() << "\n"
             << test::read_file(fs::path("/run/harrowlyne") / std::to_string(elevation.alice.uid) /
                                "openvpn.log");
    }
  };

  // Approved at start without a prompt (polkit grants Alice), signed in with the e-mailed code,
  // the second subscription chosen.
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.sign_in(test::kCodeAccount); }));
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.choose_subscription(test::kSecondSubscription); }));
  for (const char* country : {"Germany", "Japan", "Netherlands", "United States"})
    EXPECT_TRUE(window.shows(country)) << country;
  // Before the tunnel the service sees the namespaces' link address.
  ASSERT_TRUE(window.shows("IP: " + fixture.client_address, 20s));
  ASSERT_EQ(test::root_processes_running(elevation.exe).size(), 1u) << "one helper, approved once";

  ASSERT_NO_FATAL_FAILURE(walk([&] { road.connect_from_list("DE"); }));
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.see_protected(); }));
  EXPECT_EQ(window.text_of(".protection-bar"), "Protected");
  // The monitor's look-up through the tunnel: a new public address.
  EXPECT_FALSE(window.shows("IP: " + fixture.client_address, 0s));
  EXPECT_TRUE(window.shows("IP: 10.8.0.", 0s));

  // The counters start with the tunnel and grow with what it carries; the speeds show.
  window.open_tab("Statistics");
  ASSERT_TRUE(window.shows("Received / Sent"));
  const std::string at_start = carried(window);
  road.shoot("statistics-at-start");
  for (int i = 0; i < 4; ++i) {
    test::send_tunnel_traffic();
    send_bulk_through_tunnel();
    std::this_thread::sleep_for(1100ms);
  }
  EXPECT_TRUE(test::eventually([&] { return carried(window) != at_start; }, 20s))
      << "the counters stayed at " << at_start;
  road.shoot("statistics-grown");
  window.open_tab("Home");
  EXPECT_TRUE(window.shows("Mbps")) << window.text_of(".speed-row");

  // Every tab with the tunnel up, and the narrow window.
  for (const char* tab : {"Home", "Map", "Notifications", "Profile", "Statistics", "Settings"}) {
    window.open_tab(tab);
    EXPECT_TRUE(
        session.wait_for("return !document.querySelector('.skeleton-rows')", test::kHangGuard))
        << tab;
    road.shoot(std::string("tab-") + tab);
  }
  window.open_tab("Map");
  EXPECT_TRUE(window.shows("Germany"));
  window.resize(760, 640);
  window.open_tab("Home");
  road.shoot("narrow-home");
  window.resize(840, 780);

  // An invoice saved to the user's Downloads folder.
  window.open_tab("Settings");
  window.press("Invoices & billing");
  ASSERT_TRUE(window.shows("#ORD-7001"));
  window.press("PDF");
  ASSERT_TRUE(window.shows("Invoice saved to your Downloads folder."));
  road.shoot("invoice-saved");
  window.dismiss_toasts();
  EXPECT_FALSE(fs::is_empty(home / "Downloads/Harrowlyne"));

  // A support ticket opened.
  window.open_tab("Settings");
  window.press("Support tickets");
  ASSERT_TRUE(window.shows("New ticket"));
  window.press("New ticket");
  window.type("#ticket-subject", "Frankfurt is slow");
  window.type("#ticket-message", "Since this morning.");
  window.press("Submit ticket");
  ASSERT_TRUE(window.shows("No replies yet. Support will respond by email."));
  road.shoot("ticket");

  window.open_tab("Home");
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.disconnect(); }));
  // The speeds the polls measured go with the tunnel.
  EXPECT_FALSE(window.shows("Mbps", 0s));
  // The finished session, with what the engine counted.
  window.open_tab("Statistics");
  ASSERT_TRUE(session.wait_for("return !!document.querySelector('.session-row')", test::kHangGuard))
      << "the finished session is listed";
  const std::string total = window.text_of(".session-row .session-bytes");
  EXPECT_TRUE(total.ends_with(" MB") && total != "0 MB" && total != "0.0 MB") << total;
  road.shoot("session-listed");

  // With a finished session and a recent connection on both sides, the mock answers alike.
  const nlohmann::json differences =
      test::bridge_contract_differences(session, {{"scenario", "signedIn"}, {"history", true}});
  EXPECT_EQ(differences, nlohmann::json::array()) << differences.dump(1);

  ASSERT_NO_FATAL_FAILURE(walk([&] { road.sign_out(); }));
  EXPECT_TRUE(test::eventually([&] { return test::root_processes_running(elevation.exe).empty(); },
                               test::kHangGuard))
      << "the helper ends with the sign-out";

  // Signed in again, connected with the main button, and the window closed with the tunnel up.
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.sign_in(test::kCodeAccount); }));
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.choose_subscription(test::kSecondSubscription); }));
  ASSERT_TRUE(window.shows("All Locations"));
  EXPECT_EQ(window.text_of(".action-main"), "Quick Connect");
  window.press("Quick Connect");
  ASSERT_NO_FATAL_FAILURE(walk([&] { road.see_protected(); }));
  const std::vector<pid_t> engines = test::engines_of(elevation.alice);
  ASSERT_EQ(engines.size(), 1u);
  close_window(elevation.alice, home);
  EXPECT_EQ(test::engines_of(elevation.alice), engines) << "the tunnel outlives the window";

  // Opened again: the tunnel is adopted, not started anew, and shown protected.
  test::UserWindow& again = open_window(elevation.alice, home, "road");
  test::UserRoad adopted(again, {}, road.shots_taken());
  ASSERT_NO_FATAL_FAILURE(walk([&] { adopted.see_protected(); }));
  EXPECT_EQ(test::engines_of(elevation.alice), engines) << "the same engine";
  adopted.shoot("adopted");

  // The server stops answering: while the engine restarts its tunnel the window says it is
  // reconnecting, the session's clock goes on and Disconnect stays at hand; nothing is protected.
  drop_server_packets(fixture, true);
  EXPECT_TRUE(again.session().wait_for(
      "return document.querySelector('.protection-bar')?.innerText === 'Reconnecting…'", 90s))
      << again.text_of("body");
  EXPECT_EQ(again.text_of(".timer-state"), "Reconnecting…");
  EXPECT_EQ(again.text_of(".action-main"), "Disconnect");
  EXPECT_NE(again.text_of(".timer-value"), "00:00:00") << "the session's clock goes on";
  EXPECT_FALSE(again.shows("Protected ·", 0s));
  EXPECT_FALSE(test::engines_of(elevation.alice).empty()) << "the engine restarts its tunnel";
  adopted.shoot("server-silent-reconnecting");
  // Once the engine gives up (a tunnel lost for good is not started again), the window says it
  // is not connected and why, and offers to connect again; the engine is gone with it.
  EXPECT_TRUE(again.session().wait_for(
      "return document.querySelector('.timer-state')?.innerText === 'Not connected'", 150s))
      << again.text_of("body");
  EXPECT_EQ(again.text_of(".protection-bar"), "Unprotected");
  EXPECT_TRUE(again.text_of(".error-banner").starts_with("The VPN connection was lost. "))
      << again.text_of(".error-banner");
  EXPECT_EQ(again.text_of(".action-main"), "Quick Connect");
  EXPECT_TRUE(
      test::eventually([&] { return test::engines_of(elevation.alice).empty(); }, test::kHangGuard))
      << "an engine still runs behind \"Not connected\"";
  adopted.shoot("server-silent-lost");
  std::cout << "with the server silent the window shows: " << again.text_of(".timer-state") << "; "
            << again.text_of(".error-banner") << "\n";
  drop_server_packets(fixture, false);
}

TEST_F(WindowOnTheFixture, AUserTheSystemDoesNotApproveMayGoOnWithoutConnecting) {
  // polkit refuses Carol: the approval screen says why, and the window opens without the tunnel.
  test::UserWindow& window = open_window(elevation_->carol);
  ASSERT_TRUE(window.shows("Administrator rights are required to create the VPN tunnel.", 30s));
  EXPECT_TRUE(test::root_processes_running(elevation_->exe).empty());
  window.shoot("approval-refused");
  EXPECT_NE(window.text_of(".elevation-detail[role=alert]"), "");
  window.press("Continue without connecting");
  ASSERT_TRUE(window.shows("Welcome Back"));
}

}  // namespace
}  // namespace hl
