// The product as a user meets it: the real window (GTK + WebKitGTK, the embedded interface) against
// the service stand-in on loopback, driven through its controls under Xvfb. Sign-in with the
// e-mailed code, the subscription chooser, the location list and the map, notifications, the
// profile, settings with the autostart entry, an invoice saved as a PDF, a support ticket opened
// and answered, the narrow window, and sign-out; then one walk of commands through the real bridge
// and the interface's mock bridge, which must answer alike. Screenshots land in
// test-results/e2e/ of the build folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/state/state_file.h"
#include "support/fake_service.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/window_driver.h"
#include "user_road.h"
#include "user_window.h"

namespace hl {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The address seed() gives the second subscription to and the sign-in test types, so the chooser
// appears for the account that signs in.
constexpr std::string_view kEmail = "2fa@example.com";

// The demo's account with the e-mailed second step, given a second active subscription so that
// the chooser appears.
test::FakeSeed seed() {
  // The demo seed is copied and changed, so the second subscription exists from the service's
  // first request on.
  test::FakeSeed seed = test::demo_seed();
  test::add_second_subscription(seed, kEmail);
  return seed;
}

// One service, home, display, program and window serve the whole suite as statics, so the tests
// share one running session and each starts where the one before it stopped. For example, the
// invoice test presses "Invoices & billing" without opening a tab, relying on the Settings tab the
// autostart test left open.
class WindowEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::FakeServiceOptions options;
    options.seed = seed();
    service_ = std::make_unique<test::FakeService>(options);
    ASSERT_TRUE(service_->running());

    // The temp folder stands in for the user's home; every XDG folder the program gets below lies
    // inside it.
    home_ = std::make_unique<test::TempDir>();
    std::filesystem::create_directories(home() / "Downloads");
    std::filesystem::create_directories(home() / "runtime");
    // Owner-only access, as the XDG base directory rules ask of a runtime folder.
    std::filesystem::permissions(home() / "runtime", std::filesystem::perms::owner_all);
    // The user pointed the application at the service, as a saved setting.
    AppState state;
    state.settings.base_url = service_->base_url();
    // Written before the program starts, so the base URL is in place when the program reads its
    // state.
    ASSERT_TRUE(save_app_state(data_folder() / "app-state.json", state));

    display_ = std::make_unique<test::VirtualDisplay>();
    // XDG_DATA_HOME is home()/data, so the program's data folder is the one data_folder() names
    // and the tests read back. The empty DBUS_SESSION_BUS_ADDRESS keeps the program off any
    // session bus of the machine running the tests.
    session_ = std::make_unique<test::WindowSession>(
        *display_, HARROWLYNE_EXE,
        std::vector<std::string>{
            "HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
            "XDG_CONFIG_HOME=" + (home() / "config").string(),
            "XDG_CACHE_HOME=" + (home() / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home() / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS="});
    // Shots go to the build folder's test-results/e2e, named by each shoot call.
    window_ = std::make_unique<test::UserWindow>(
        *session_, *display_, std::filesystem::path(HARROWLYNE_BINARY_DIR) / "test-results/e2e");
  }
  static void TearDownTestSuite() {
    // The window holds references to the session and display, and the session uses the display, so
    // they are released in that order; the service goes last.
    window_.reset();
    session_.reset();
    display_.reset();
    home_.reset();
    service_.reset();
  }

  static std::filesystem::path home() { return home_->path(); }
  static std::filesystem::path data_folder() { return home() / "data/harrowlyne"; }
  static test::UserWindow& window() { return *window_; }

  // The requests the service received for `method` `path` (the query left out).
  static std::vector<test::RecordedRequest> requests(std::string_view method,
                                                     std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (const auto& request : service_->requests()) {
      // find gives npos when there is no query, and min then keeps the whole path: "/me?x=1" gives
      // "/me", "/me" stays "/me".
      const std::string_view bare =
          std::string_view(request.path)
              .substr(0, std::min(request.path.size(), request.path.find('?')));
      if (request.method == method && bare == path) out.push_back(request);
    }
    return out;
  }

  static std::unique_ptr<test::FakeService> service_;
  static std::unique_ptr<test::TempDir> home_;
  static std::unique_ptr<test::VirtualDisplay> display_;
  static std::unique_ptr<test::WindowSession> session_;
  static std::unique_ptr<test::UserWindow> window_;
};

std::unique_ptr<test::FakeService> WindowEndToEnd::service_;
std::unique_ptr<test::TempDir> WindowEndToEnd::home_;
std::unique_ptr<test::VirtualDisplay> WindowEndToEnd::display_;
std::unique_ptr<test::WindowSession> WindowEndToEnd::session_;
std::unique_ptr<test::UserWindow> WindowEndToEnd::window_;

// The tests below are one user's visit, in order.

TEST_F(WindowEndToEnd, SignsInWithTheEmailedCodeAndChoosesASubscription) {
  // The first test waits longer, as the program is still starting.
  ASSERT_TRUE(window().shows("Welcome Back", 20s));
  window().shoot("sign-in");
  window().type("input[type=email]", kEmail);
  window().type("input[type=password]", "wrong-password");
  window().press("Sign In");
  // The service's refusal, said once.
  ASSERT_TRUE(window().shows("These credentials do not match our records."));
  EXPECT_EQ(window().text_of("[role=alert]"), "These credentials do not match our records.");
  window().shoot("sign-in-refused");

  // type appends, so the old password is selected for the next typing to replace it.
  window().session().execute("document.querySelector('input[type=password]').select()");
  window().type("input[type=password]", "demo-password");
  window().press("Sign In");
  ASSERT_TRUE(window().shows("Verify It's You"));
  window().type("#login-code", "123456");
  window().shoot("sign-in-code");
  window().press("Verify code");

  ASSERT_TRUE(window().shows("VPN Family"));
  window().shoot("chooser");
  // nth-child(3) picks the card by its place among its siblings; the saved choice is checked
  // below.
  window().click(".subscription-card:nth-child(3) .subscription-select");
  ASSERT_TRUE(window().shows("All Locations"));
  // One two-factor request shows the code was sent once, not retried.
  EXPECT_EQ(requests("POST", "/auth/two-factor").size(), 1u);
  // The choice is read back from the state file the program saved, not from the page.
  const AppState state = load_app_state(data_folder() / "app-state.json");
  EXPECT_EQ(state.settings.selected_subscription, 7103u);
  EXPECT_TRUE(state.settings.subscription_chosen);
}

TEST_F(WindowEndToEnd, HomeListsTheCatalogueAndTheMapPinsIt) {
  for (const char* country : {"Germany", "Japan", "Netherlands", "United States"})
    EXPECT_TRUE(window().shows(country)) << country;
  // Expanding the country shows its cities, which the favourite button belongs to.
  window().click("[aria-controls=country-DE-cities]");
  ASSERT_TRUE(window().shows("Frankfurt"));
  window().click("[aria-label='Add Frankfurt to favorites']");
  // The button's label flips once the favourite is taken; waiting for it keeps the shot below from
  // catching the old state.
  EXPECT_TRUE(window().session().wait_for(
      "return !!document.querySelector(\"[aria-label='Remove Frankfurt from favorites']\")",
      test::kHangGuard));
  window().shoot("home");

  window().open_tab("Map");
  // One pin per country the Home test listed.
  ASSERT_TRUE(window().session().wait_for(
      "return document.querySelectorAll('.map-pin').length === 4", test::kHangGuard));
  window().shoot("map");
}

TEST_F(WindowEndToEnd, NotificationsShowAndDismiss) {
  window().open_tab("Notifications");
  // The second step's notice has the backend's first id, 0.
  ASSERT_TRUE(window().shows("A verification code has been emailed to you."));
  window().shoot("notifications");
  // The dismiss button is named after the notice's title.
  window().click("[aria-label='Dismiss notification: Verification Required']");
  EXPECT_TRUE(window().session().wait_for(
      "return !document.body.innerText.includes('A verification code has been emailed')",
      test::kHangGuard));
}

TEST_F(WindowEndToEnd, ProfileChangesReachTheService) {
  window().open_tab("Profile");
  ASSERT_TRUE(window().shows("Subscription Details"));
  window().shoot("profile");
  window().press("Edit profile");
  window().type("#profile-city", "Lisbon");
  window().shoot("profile-edit");
  window().press("Save changes");
  ASSERT_TRUE(window().shows("Profile updated."));
  window().dismiss_toasts();
  const auto patches = requests("PATCH", "/me");
  // Exactly one PATCH: the save sent the edit once.
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(json::parse(patches[0].body)["city"], "Lisbon");
}

TEST_F(WindowEndToEnd, TabStaysInsideADialog) {
  window().open_tab("Profile");
  window().press("Edit profile");
  // Where the focus is: a name for it inside the dialog, the element itself outside.
  const std::string focus =
      "return (() => {"
      "  const a = document.activeElement;"
      "  if (!a.closest('[role=dialog]')) return 'outside: ' + a.outerHTML.slice(0, 80);"
      "  return a.getAttribute('role') ?? a.getAttribute('aria-label') ?? a.textContent.trim();"
      "})()";
  // Opening the dialog puts focus on its close button.
  ASSERT_TRUE(window().session().wait_for(focus + " === 'Close dialog'", test::kHangGuard));
  // A click on plain text focuses the dialog itself; from there, as from its edges, the keyboard
  // goes round inside it.
  for (const auto& [modifier, lands] :
       {std::pair{test::UserWindow::kShift, std::string("Save changes")},
        std::pair{std::string_view{}, std::string("Close dialog")}}) {
    window().click("#modal-description");
    // The focus script gives the role attribute first, and the dialog element's role is dialog.
    ASSERT_EQ(window().session().execute(focus), "dialog");
    window().stroke(test::UserWindow::kTab, modifier);
    EXPECT_EQ(window().session().execute(focus), lands);
  }
  // From the edges: from Close dialog, Shift+Tab wraps to Save changes, and from there Tab wraps
  // to Close dialog.
  window().stroke(test::UserWindow::kTab, test::UserWindow::kShift);
  EXPECT_EQ(window().session().execute(focus), "Save changes");
  window().stroke(test::UserWindow::kTab);
  EXPECT_EQ(window().session().execute(focus), "Close dialog");
  window().press("Cancel");
  // The dialog must be gone before the next test uses the page.
  EXPECT_TRUE(window().session().wait_for("return !document.querySelector('[role=dialog]')",
                                          test::kHangGuard));
}

TEST_F(WindowEndToEnd, SettingsSwitchTheAutostartEntry) {
  window().open_tab("Settings");
  ASSERT_TRUE(window().shows("VPN Configuration"));
  const auto entry = home() / "config/autostart/harrowlyne.desktop";
  window().click("[aria-label='Connect on system startup']");
  EXPECT_TRUE(window().session().wait_for(
      "return document.querySelector(\"[aria-label='Connect on system startup']\")"
      ".getAttribute('aria-checked') === 'true'",
      test::kHangGuard));
  // Polls up to 50 × 100 ms = 5 s, stopping as soon as the entry exists.
  for (int i = 0; i < 50 && !std::filesystem::exists(entry); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(std::filesystem::exists(entry));
  window().shoot("settings");
  window().click("[aria-label='Connect on system startup']");
  // The same 5 s bound, this time for the entry to be removed.
  for (int i = 0; i < 50 && std::filesystem::exists(entry); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(WindowEndToEnd, InvoiceIsSavedToTheDownloadsFolder) {
  // No tab is opened: the Settings tab from the test before is still showing.
  window().press("Invoices & billing");
  ASSERT_TRUE(window().shows("#ORD-7001"));
  window().shoot("invoices");
  window().press("PDF");
  ASSERT_TRUE(window().shows("Invoice saved to your Downloads folder."));
  window().shoot("invoice-saved");
  window().dismiss_toasts();
  // The invoice lands in a Harrowlyne folder inside Downloads.
  const auto saved = home() / "Downloads/Harrowlyne";
  ASSERT_TRUE(std::filesystem::is_directory(saved));
  EXPECT_FALSE(std::filesystem::is_empty(saved));
}

TEST_F(WindowEndToEnd, TicketIsOpenedAndAnswered) {
  window().open_tab("Settings");
  window().press("Support tickets");
  ASSERT_TRUE(window().shows("New ticket"));
  window().press("New ticket");
  window().type("#ticket-subject", "Tokyo is slow");
  window().type("#ticket-message", "Since Monday evening.");
  window().press("Submit ticket");
  ASSERT_TRUE(window().shows("No replies yet. Support will respond by email."));
  // After submitting, the ticket's reply box is the first textarea on the page.
  window().type("textarea", "Still slow today.");
  window().press("Send reply");
  ASSERT_TRUE(window().shows("Still slow today."));
  window().shoot("ticket");
  // Only requests whose path is exactly /support/tickets count, so one means one ticket created.
  ASSERT_EQ(requests("POST", "/support/tickets").size(), 1u);
}

TEST_F(WindowEndToEnd, NarrowWindowScreens) {
  window().resize(760, 640);
  // The page's viewport, not just the outer window, must take the new size.
  EXPECT_EQ(window().session().execute("return [innerWidth, innerHeight]"), json({760, 640}));
  for (const char* tab : {"Home", "Map", "Notifications", "Profile", "Statistics", "Settings"}) {
    window().open_tab(tab);
    // A short pause so each tab has drawn before its shot.
    std::this_thread::sleep_for(300ms);
    window().shoot(std::string("narrow-") + tab);
  }
  window().open_tab("Home");
  window().press("Schedule");
  ASSERT_TRUE(window().shows("Schedule connect"));
  window().click("#schedule-location");
  window().shoot("narrow-schedule-location");
  // Focus leaves the location field clicked above before Cancel is pressed.
  window().session().execute("document.activeElement.blur()");
  window().press("Cancel");
  // The tests after this one see the usual size again.
  window().resize(840, 780);
}

TEST_F(WindowEndToEnd, MockBridgeAnswersAsTheBackend) {
  // Only the signedIn scenario: this visit never connects, so there is no history to compare.
  const json differences = test::bridge_contract_differences(*session_, {{"scenario", "signedIn"}});
  EXPECT_EQ(differences, json::array()) << differences.dump(1);
}

TEST_F(WindowEndToEnd, SignOutReturnsToSignIn) {
  window().open_tab("Settings");
  window().press("Sign out");
  ASSERT_TRUE(window().shows("Welcome Back"));
  // Sign-out removes the saved session file and tells the service once.
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "session.json"));
  EXPECT_EQ(requests("POST", "/auth/logout").size(), 1u);
}

}  // namespace
}  // namespace hl
