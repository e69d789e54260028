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
#include <string>
#include <thread>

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

TEST(WindowOnTheFixture, AnOrdinaryUserConnectsAndDisconnectsThroughTheWindow) {
  HL_REQUIRE_VPN_FIXTURE(fixture);
  HL_REQUIRE_ELEVATION(elevation);
  std::string error;
  auto service = test::FixtureService::start(fixture, &error);
  ASSERT_TRUE(service) << error;

  // Alice's home: her data folder pointed at the service, with the address check on so that the
  // window can show the protection, and the service's test CA where she can read it.
  test::TempDir dir;
  const fs::path home = test::make_user_folder(dir.path(), elevation.alice, "home");
  for (const char* folder : {"data/harrowlyne", "config", "cache", "Downloads", "runtime"})
    fs::create_directories(home / folder);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  fs::copy_file(std::getenv("HARROWLYNE_TEST_CA_FILE"), home / "service-ca.pem");
  AppState state;
  state.settings.base_url = service->base_url();
  state.settings.ip_check_enabled = true;
  ASSERT_TRUE(save_app_state(home / "data/harrowlyne/app-state.json", state));
  give_to(home, elevation.alice);

  test::VirtualDisplay display;
  test::WindowSession session(
      display, elevation.exe,
      {"HOME=" + home.string(), "USER=" + elevation.alice.name,
       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_CACHE_HOME=" + (home / "cache").string(),
       "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=",
       "HARROWLYNE_TEST_CA_FILE=" + (home / "service-ca.pem").string()},
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(elevation.alice.uid),
       "--regid=" + std::to_string(elevation.alice.gid), "--init-groups", "--"});
  test::UserWindow window(session, display, fs::path(HARROWLYNE_BINARY_DIR) / "test-results/e2e");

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
  ASSERT_TRUE(session.wait_for("return !!document.querySelector('.protected-pill')", 40s));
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
  ASSERT_TRUE(window.shows("Quick Connect", 20s));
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

}  // namespace
}  // namespace hl
