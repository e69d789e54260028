/*
 * Drives the window's page through a WebDriver session as a user would. Each control action first
 * turns a selector into an element reference with find, then posts a click or keys to that
 * element's endpoint, so nothing about the page is kept between calls. Reading runs scripts in the
 * page. Screenshots cut the window's current rectangle out of the display.
 * bridge_contract_differences runs a script walk in the same session.
 */
#include "user_window.h"

#include <cstdlib>
#include <stdexcept>

#include "support/screen/screen_capture.h"
#include "support/temp_dir.h"

namespace hl::test {

// Posts one element lookup and returns the reference that press, click and type splice into
// "/element/<reference>/..." paths.
std::string UserWindow::find(std::string_view strategy, std::string_view selector) {
  const nlohmann::json found =
      session_.post("/element", {{"using", strategy}, {"value", selector}});
  // The element reference is the one member of the answer.
  return found.begin().value().get<std::string>();
}

void UserWindow::press(std::string_view text) {
  // Dumping yields a double-quoted, escaped literal. "Sign In" becomes 9 characters whose first
  // quote after index 0 is at 8, the closing one; a"b becomes "a\"b", whose first such quote is at
  // 3, not 5, so it throws.
  const std::string literal = nlohmann::json(std::string(text)).dump();
  // XPath 1.0 has no escapes; the interface's button labels hold no double quote.
  if (literal.find('"', 1) != literal.size() - 1)
    throw std::invalid_argument("a label with a double quote");
  // normalize-space folds the button text's whitespace, so indentation in the markup does not
  // matter, but the label must match whole: "Sign" does not find "Sign In".
  session_.post(
      "/element/" + find("xpath", "//button[normalize-space(.)=" + literal + "]") + "/click",
      nlohmann::json::object());
}

void UserWindow::click(std::string_view css) {
  session_.post("/element/" + find("css selector", css) + "/click", nlohmann::json::object());
}

void UserWindow::open_tab(std::string_view label) {
  // contains() matches part of a tab's text, so the first nav button holding the label is clicked
  // even if it shows more words.
  session_.post("/element/" +
                    find("xpath", "//nav//button[contains(., \"" + std::string(label) + "\")]") +
                    "/click",
                nlohmann::json::object());
}

void UserWindow::dismiss_toasts() {
  const nlohmann::json buttons = session_.post(
      "/elements", {{"using", "css selector"}, {"value", "button[aria-label='Dismiss message']"}});
  // An empty answer posts nothing; each toast is clicked in turn, with no wait for it to go.
  for (const auto& button : buttons)
    session_.post("/element/" + button.begin().value().get<std::string>() + "/click",
                  nlohmann::json::object());
}

void UserWindow::type(std::string_view css, std::string_view text) {
  session_.post("/element/" + find("css selector", css) + "/value", {{"text", text}});
}

void UserWindow::stroke(std::string_view key, std::string_view modifier) {
  // With a modifier the sequence is modifier down, key down, key up, modifier up: four steps for
  // stroke(kTab, kShift), two without one.
  nlohmann::json steps = nlohmann::json::array();
  if (!modifier.empty()) steps.push_back({{"type", "keyDown"}, {"value", modifier}});
  steps.push_back({{"type", "keyDown"}, {"value", key}});
  steps.push_back({{"type", "keyUp"}, {"value", key}});
  if (!modifier.empty()) steps.push_back({{"type", "keyUp"}, {"value", modifier}});
  session_.post("/actions",
                {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}}});
}

bool UserWindow::shows(std::string_view text, std::chrono::milliseconds timeout) {
  // A JSON string is also a valid JavaScript literal, so quotes in the text cannot end the script.
  const std::string script =
      "return document.body.innerText.includes(" + nlohmann::json(std::string(text)).dump() + ")";
  // The immediate check returns true for text already shown without entering wait_for.
  return session_.execute(script) == true || session_.wait_for(script, timeout);
}

std::string UserWindow::text_of(std::string_view css) {
  const auto text = session_.execute("return document.querySelector(arguments[0])?.innerText ?? ''",
                                     {std::string(css)});
  return text.get<std::string>();
}

void UserWindow::resize(int width, int height) {
  session_.post("/window/rect", {{"width", width}, {"height", height}});
}

void UserWindow::shoot(std::string_view name) {
  // Past the next frames, so the screen shows what the page holds.
  session_.execute_async(
      "const done = arguments[0];"
      "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), "
      "100)));");
  // Read after the frames settle, so a resize just before is in the rectangle handed to
  // capture_screen.
  const nlohmann::json rect = session_.get("/window/rect");
  capture_screen(display_, shots_ / (std::string(name) + ".png"),
                 ScreenRect{rect["x"], rect["y"], rect["width"], rect["height"]});
}

nlohmann::json bridge_contract_differences(WindowSession& session,
                                           const nlohmann::json& mock_options) {
  const char* dir = std::getenv("HARROWLYNE_SOURCE_DIR");
  // The environment variable, when set, wins over the source folder built into the test binary.
  const std::filesystem::path source = dir ? dir : HARROWLYNE_SOURCE_FALLBACK;
  // The mock as the interface's tests import it, minus the module syntax.
  std::string mock = read_file(source / "ui/src/mock/mockBridge.js");
  const auto exported = mock.find("export function installMockBridge");
  if (exported == std::string::npos) throw std::runtime_error("the mock bridge has moved");
  // Only "export " goes, leaving a plain function declaration the appended script can call.
  mock.erase(exported, std::string_view("export ").size());
  // Session-wide: this and later async scripts get 120 s.
  session.post("/timeouts", {{"script", 120000}});
  // execute_async passes the arguments array first and its callback last, hence [options, done]. A
  // rejected walk completes with a one-item list naming the failure, so the caller sees it as a
  // difference.
  return session.execute_async(mock + "\n" + read_file(source / "tests/e2e/bridge_contract.js") +
                                   "\nconst [options, done] = arguments;"
                                   "const mock = installMockBridge({ ...options, global: false });"
                                   "bridgeContract(window.__HARROWLYNE_IPC__, mock.ipc)"
                                   "  .then(done, (e) => done(['the walk failed: ' + e]));",
                               nlohmann::json::array({mock_options}));
}

}  // namespace hl::test
