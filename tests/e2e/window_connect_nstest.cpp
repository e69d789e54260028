// Connecting through the real window as its users do: an ordinary user's window (the real GTK +
// WebKitGTK program under Xvfb), approval through the real pkexec and polkit at start, the real
// helper and engine against the private OpenVPN server of the namespace fixture, and the service
// stand-in reached through the tunnel once it is up. The window shows the tunnel's state, its
// counters and speeds, the protected public address, and the finished session. Screenshots land in
// test-results/e2e/ of the build folder.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/state_file.h"
#include "support/elevation.h"
#include "support/fixture_service.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"
#include "support/window_driver.h"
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
    service_ = test::FixtureService::start(f, &error);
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
        10s));
  }

  test::UserWindow& open_window(const test::TestUser& user) {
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
        *session_, display_, fs::path(HARROWLYNE_BINARY_DIR) / "test-results/e2e");
    return *window_;
  }

  std::optional<test::VpnFixture> fixture_;
  std::optional<test::Elevation> elevation_;
  std::unique_ptr<test::FixtureService> service_;
  test::TempDir dir_;
  test::VirtualDisplay display_;
  std::unique_ptr<test::WindowSession> session_;
  std::unique_ptr<test::UserWindow> window_;
};

TEST_F(WindowOnTheFixture, AnOrdinaryUserConnectsAndDisconnectsThroughTheWindow) {
  const test::VpnFixture& fixture = *fixture_;
  const test::Elevation& elevation = *elevation_;
  test::UserWindow& window = open_window(elevation.alice);
  test::WindowSession& session = window.session();

  // Approved at start without a prompt (polkit grants Alice), then signed in.
  ASSERT_TRUE(window.shows("Welcome Back", 30s));
  window.type("input[type=email]", "demo@example.com");
  window.type("input[type=password]", "demo-password");
  window.press("Sign In");
  ASSERT_TRUE(window.shows("All Locations", 20s));
  // Before the tunnel the service sees the namespaces' link address.
  ASSERT_TRUE(window.shows("IP: " + fixture.client_address, 20s));
  ASSERT_EQ(test::root_processes_running(elevation.exe).size(), 1u) << "one helper, approved once";

  // Nothing runs once the account is there: the main button offers the connect at once.
  EXPECT_EQ(window.text_of(".action-main"), "Quick Connect");
  window.press("Quick Connect");
  ASSERT_TRUE(window.shows("Disconnect", 40s));
  EXPECT_EQ(window.text_of(".protection-bar"), "Protected");
  // The monitor's look-up through the tunnel: a new public address, protected.
  ASSERT_TRUE(session.wait_for("return !!document.querySelector('.protected-pill')", 40s))
      << session.execute_async(
             "const done = arguments[0];"
             "window.__HARROWLYNE_IPC__.invoke('session_history', {}).then(done, done);")
      << test::read_file(fs::path("/run/harrowlyne") / std::to_string(elevation.alice.uid) /
                         "openvpn.log");
  EXPECT_FALSE(window.shows("IP: " + fixture.client_address, 0s));
  EXPECT_TRUE(window.shows("IP: 10.8.0.", 0s));
  for (int i = 0; i < 4; ++i) {
    test::send_tunnel_traffic();
    std::this_thread::sleep_for(1100ms);
  }
  EXPECT_TRUE(window.shows("Mbps")) << window.text_of(".speed-row");
  window.shoot("connected-home");
  window.open_tab("Statistics");
  ASSERT_TRUE(window.shows("Received / Sent"));
  window.shoot("connected-statistics");
  window.open_tab("Map");
  ASSERT_TRUE(window.shows("Germany"));
  window.shoot("connected-map");
  window.resize(760, 640);
  window.open_tab("Home");
  window.shoot("connected-home-narrow");
  window.resize(840, 780);

  window.press("Disconnect");
  if (!window.shows("Quick Connect", 20s)) {
    window.shoot("disconnect-failed");
    FAIL()
        << window.text_of("body") << "\n"
        << session.execute_async(
               "const done = arguments[0];"
               "window.__HARROWLYNE_IPC__.invoke('get_connection_status', {}).then(done, done);");
  }
  EXPECT_EQ(window.text_of(".protection-bar"), "Unprotected");
  // The speeds the polls measured go with the tunnel.
  EXPECT_FALSE(window.shows("Mbps", 0s));
  window.open_tab("Statistics");
  ASSERT_TRUE(window.shows("usage", 10s)) << "the finished session is listed";
  window.shoot("disconnected-statistics");

  // With a finished session and a recent connection on both sides, the mock answers alike.
  const nlohmann::json differences =
      test::bridge_contract_differences(session, {{"scenario", "signedIn"}, {"history", true}});
  EXPECT_EQ(differences, nlohmann::json::array()) << differences.dump(1);

  window.open_tab("Settings");
  window.press("Sign out");
  ASSERT_TRUE(window.shows("Welcome Back"));
  EXPECT_TRUE(
      test::eventually([&] { return test::root_processes_running(elevation.exe).empty(); }, 10s))
      << "the helper ends with the sign-out";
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
