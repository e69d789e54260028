/*
 * Carries out the UserRoad steps against the real window. Each step reports itself through step,
 * acts with press, type or click, then waits through expect_shown or expect_script for the screen
 * the next step starts from. Any wait that runs out goes to fail, which screenshots and throws
 * RoadFailure, so a road stops at its first missed screen. The steps must run in road order,
 * because each waits on what the previous one left showing. shoot numbers every screenshot from
 * the shared counter shots_.
 */
#include "user_road.h"

#include <cstdio>

namespace hl::test {

using namespace std::chrono_literals;

// Every account with a matching email gets a copy of its first subscription with a new id, order
// number, package name and billing cycle. That account must already hold a subscription, since
// front() is read.
void add_second_subscription(FakeSeed& seed, std::string_view email) {
  for (FakeAccount& account : seed.accounts) {
    if (account.email != email) continue;
    FakeSubscription family = account.subscriptions.front();
    family.id = 7103;
    family.order_no = "ORD-7003";
    family.package_name = std::string(kSecondSubscription);
    family.billing_cycle_label = "Yearly";
    account.subscriptions.push_back(family);
  }
}

void UserRoad::step(std::string_view text) {
  // Without a listener, steps pass silently.
  if (told_) told_(text);
}

void UserRoad::shoot(std::string_view name) {
  // The counter is pre-incremented, so the first shot from a fresh road is "01-"; sixteen bytes
  // hold any int with the dash.
  char number[16];
  std::snprintf(number, sizeof number, "%02d-", ++shots_);
  window_.shoot(number + std::string(name));
}

void UserRoad::fail(std::string_view what) {
  std::string shown;
  // The screenshot and body text are read inside try, so a window that cannot be read still ends
  // in RoadFailure carrying the original reason.
  try {
    shoot("failed");
    shown = window_.text_of("body");
  } catch (const std::exception& e) {
    shown = std::string("(the window could not be read: ") + e.what() + ")";
  }
  throw RoadFailure(std::string(what) + "; the window shows:\n" + shown);
}

void UserRoad::expect_shown(std::string_view text, std::string_view what,
                            std::chrono::milliseconds timeout) {
  if (!window_.shows(text, timeout)) fail(what);
}

void UserRoad::expect_script(const std::string& script, std::string_view what,
                             std::chrono::milliseconds timeout) {
  if (!window_.session().wait_for(script, timeout)) fail(what);
}

void UserRoad::sign_in(const RoadAccount& account) {
  step("signing in as " + account.email);
  // The approval at start comes first; the sign-in screen follows it. Where the system does not
  // approve, the user goes on without connecting.
  expect_script(
      "const t = document.body.innerText;"
      "return t.includes('Welcome Back') || t.includes('Continue without connecting')",
      "the sign-in screen did not appear", 60s);
  // A zero timeout checks just once; the script above has already waited for one of the two
  // screens.
  if (window_.shows("Continue without connecting", 0s)) {
    step("the tunnel was not approved: " + window_.text_of(".elevation-detail"));
    shoot("approval-refused");
    window_.press("Continue without connecting");
    expect_shown("Welcome Back", "the sign-in screen did not appear");
  }
  shoot("sign-in");
  window_.type("input[type=email]", account.email);
  window_.type("input[type=password]", account.password);
  window_.press("Sign In");
  expect_script(
      "const t = document.body.innerText;"
      "return t.includes(\"Verify It's You\") || t.includes('All Locations') ||"
      "  !!document.querySelector('.subscription-select')",
      "the sign-in was not answered");
  // Without a code prompt, the sign-in went straight on to the chooser or the locations.
  if (!window_.shows("Verify It's You", 0s)) return;
  step("entering the e-mailed code " + account.code);
  window_.type("#login-code", account.code);
  shoot("sign-in-code");
  window_.press("Verify code");
  expect_script(
      "return !!document.querySelector('.subscription-select') ||"
      "  document.body.innerText.includes('All Locations')",
      "the code was not accepted");
}

void UserRoad::choose_subscription(std::string_view package) {
  // Without the chooser, the account has one subscription and the locations should follow
  // directly.
  if (!window_.session().execute("return !!document.querySelector('.subscription-select')")) {
    expect_shown("All Locations", "neither the chooser nor the locations appeared");
    return;
  }
  step("choosing the subscription " + std::string(package));
  shoot("chooser");
  // The package name goes in as arguments[0], not spliced into the script, so quotes in it cannot
  // break the script.
  const nlohmann::json chosen = window_.session().execute(
      "const card = [...document.querySelectorAll('.subscription-card')]"
      "  .find((c) => c.innerText.includes(arguments[0]));"
      "const button = card && card.querySelector('.subscription-select');"
      "if (!button) return false; button.click(); return true;",
      {std::string(package)});
  // The result is JSON, so it is compared with true; false comes back when no card names the
  // package.
  if (chosen != true) fail("the chooser offers no " + std::string(package));
  expect_shown("All Locations", "the locations did not appear after the choice");
}

void UserRoad::connect_from_list(std::string_view country_code) {
  step("connecting from the location list");
  const std::string list = "country-" + std::string(country_code) + "-cities";
  expect_script("return !!document.querySelector('[aria-controls=" + list + "]')",
                "the location list has no " + std::string(country_code));
  // The toggle is clicked only when the cities element is not yet in the page, so an open list is
  // not toggled again.
  if (!window_.session().execute("return !!document.getElementById(arguments[0])", {list}))
    window_.click("[aria-controls=" + list + "]");
  // The click waits for an enabled Connect button in the opened list.
  expect_script(
      "return !!document.querySelector('#" + list + " .location-row .btn-small:not([disabled])')",
      "the country's cities cannot be connected");
  shoot("locations");
  window_.click("#" + list + " .location-row .btn-small");
}

void UserRoad::see_protected() {
  // Bringing the tunnel up may take longer, so 90 s; the protection check that follows then has
  // its own 60 s.
  expect_script("return document.querySelector('.action-main')?.innerText.trim() === 'Disconnect'",
                "the tunnel did not come up", 90s);
  expect_script("return !!document.querySelector('.protected-pill')",
                "the public address was not found protected", 60s);
  step("connected: " + window_.text_of(".timer-state") + ", " + window_.text_of(".protected-pill") +
       ", " + window_.text_of(".protection-bar"));
  shoot("protected");
}

void UserRoad::disconnect() {
  step("disconnecting");
  window_.press("Disconnect");
  // Both the main button and the protection bar must change before the disconnect counts as done.
  expect_script(
      "return document.querySelector('.action-main')?.innerText.trim() === 'Quick Connect'",
      "the tunnel did not go down");
  expect_script("return document.querySelector('.protection-bar')?.innerText === 'Unprotected'",
                "the window does not say Unprotected");
  shoot("disconnected");
}

void UserRoad::sign_out() {
  step("signing out");
  // Sign out is pressed from the Settings tab, so that tab is opened first.
  window_.open_tab("Settings");
  window_.press("Sign out");
  expect_shown("Welcome Back", "the sign-out did not return to the sign-in screen");
  shoot("signed-out");
}

}  // namespace hl::test
