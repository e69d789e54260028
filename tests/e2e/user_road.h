#pragma once
// The road a new user walks in the real window, step by step, shared by the end-to-end suite and
// the demo's scripted walk: sign in with the e-mailed code, choose a subscription, connect from the
// location list, see the tunnel protected, disconnect. Each step leaves a numbered screenshot and
// throws RoadFailure, with what the window showed, when the window does not get there.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/fake_service.h"
#include "user_window.h"

namespace hl::test {

struct RoadAccount {
  std::string email;
  std::string password;
  std::string code;  // the e-mailed code, entered when the service asks for it
};

// The stand-in's account with the e-mailed code, as the demo and the suite sign in.
inline const RoadAccount kCodeAccount{"2fa@example.com", "demo-password", "123456"};
inline constexpr std::string_view kSecondSubscription = "VPN Family";

// Gives the account `email` a second active subscription, "VPN Family", so that the chooser
// appears.
void add_second_subscription(FakeSeed& seed, std::string_view email);

class RoadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserRoad {
 public:
  // `told` hears each step as it starts (the demo prints them); the screenshots are numbered on
  // from `shots_before` (a road that goes on in a window opened again).
  explicit UserRoad(UserWindow& window, std::function<void(std::string_view)> told = {},
                    int shots_before = 0)
      : window_(window), told_(std::move(told)), shots_(shots_before) {}

  // From the sign-in screen to the chooser or the locations (approval at start included).
  void sign_in(const RoadAccount& account);
  // Picks the subscription whose card names `package` when the chooser shows; then the locations.
  void choose_subscription(std::string_view package);
  // Opens the country `country_code` (such as "DE") in the location list and presses its first
  // city's Connect.
  void connect_from_list(std::string_view country_code);
  // Waits until the window says the tunnel is up and the public address is protected.
  void see_protected();
  void disconnect();
  void sign_out();

  // Fails the step `what` unless the window shows `text` within `timeout`.
  void expect_shown(std::string_view text, std::string_view what,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Fails the step `what` unless `script` returns true within `timeout`.
  void expect_script(const std::string& script, std::string_view what,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Saves the window as "NN-name.png", numbered in the order of the road.
  void shoot(std::string_view name);
  [[noreturn]] void fail(std::string_view what);

  UserWindow& window() { return window_; }
  int shots_taken() const { return shots_; }

 private:
  void step(std::string_view text);

  UserWindow& window_;
  std::function<void(std::string_view)> told_;
  int shots_ = 0;
};

}  // namespace hl::test
