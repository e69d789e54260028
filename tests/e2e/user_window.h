#pragma once
// The real window driven as a user drives it: through its controls (WebDriver element clicks and
// key strokes, which reach the page as real input events), reading what the screen says, and
// shooting what the X server shows of the window.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/hang_guard.h"
#include "support/window_driver.h"

namespace hl::test {

class UserWindow {
 public:
  UserWindow(WindowSession& session, const VirtualDisplay& display,
             std::filesystem::path shots_folder)
      : session_(session), display_(display), shots_(std::move(shots_folder)) {}

  // Clicks the button whose visible text is exactly `text`.
  void press(std::string_view text);
  // Clicks the first element `css` selects.
  void click(std::string_view css);
  // Clicks the bottom navigation's tab labelled `label`.
  void open_tab(std::string_view label);
  // Closes every toast with its own close button, as a user clears what covers the window's lower
  // right corner.
  void dismiss_toasts();
  // Types `text` into the field `css` selects (its old content stays).
  void type(std::string_view css, std::string_view text);
  // Presses and releases `key` (a WebDriver key: a character, or one of the codes below) while
  // `modifier` (when given) is held: key events from the keyboard, wherever the focus is.
  void stroke(std::string_view key, std::string_view modifier = {});
  static constexpr std::string_view kTab = "\uE004";
  static constexpr std::string_view kShift = "\uE008";

  // Whether the window shows `text` somewhere now or within `timeout`.
  bool shows(std::string_view text, std::chrono::milliseconds timeout = kHangGuard);
  // The visible text of the first element `css` selects ("" when there is none).
  std::string text_of(std::string_view css);

  void resize(int width, int height);
  // Saves what the screen shows of the window as NAME.png in the shots folder.
  void shoot(std::string_view name);

  WindowSession& session() { return session_; }

 private:
  std::string find(std::string_view strategy, std::string_view selector);

  WindowSession& session_;
  const VirtualDisplay& display_;
  std::filesystem::path shots_;
};

// Runs the walk of bridge_contract.js through the page's real bridge and through the interface's
// mock bridge (made with `mock_options`) in the window's page; the differences it finds.
nlohmann::json bridge_contract_differences(WindowSession& session,
                                           const nlohmann::json& mock_options);

}  // namespace hl::test
