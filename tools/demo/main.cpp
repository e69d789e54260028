// harrowlyne-demo: the demo's scripted walk through the real window, for a machine without a
// display. It starts a private X server and WebKitWebDriver, which start the application (its
// environment is this program's), and walks the road a new user walks: sign in with the e-mailed
// code, choose the subscription, connect from the location list, see the tunnel protected,
// disconnect. Without --connect it stops at the locations. Screenshots land in the shots folder.
//
//   harrowlyne-demo --app PATH --shots DIR --email E --password P --code C
//                   [--subscription NAME] [--connect COUNTRY_CODE]

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "support/window_driver.h"
#include "user_road.h"

namespace {

struct Options {
  std::filesystem::path app;
  std::filesystem::path shots;
  hl::test::RoadAccount account;
  std::string subscription;
  std::string country;  // empty: no connect
};

int usage() {
  std::cerr << "usage: harrowlyne-demo --app PATH --shots DIR --email E --password P --code C\n"
               "                       [--subscription NAME] [--connect COUNTRY_CODE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--app") {
      options.app = value;
    } else if (arg == "--shots") {
      options.shots = value;
    } else if (arg == "--email") {
      options.account.email = value;
    } else if (arg == "--password") {
      options.account.password = value;
    } else if (arg == "--code") {
      options.account.code = value;
    } else if (arg == "--subscription") {
      options.subscription = value;
    } else if (arg == "--connect") {
      options.country = value;
    } else {
      return usage();
    }
  }
  if (options.app.empty() || options.shots.empty() || options.account.email.empty()) return usage();
  std::filesystem::create_directories(options.shots);

  try {
    hl::test::VirtualDisplay display;
    hl::test::WindowSession session(display, options.app, {});
    hl::test::UserWindow window(session, display, options.shots);
    window.resize(840, 780);
    hl::test::UserRoad road(
        window, [](std::string_view step) { std::cout << "demo: " << step << std::endl; });
    road.sign_in(options.account);
    road.choose_subscription(options.subscription);
    if (!options.country.empty()) {
      road.connect_from_list(options.country);
      road.see_protected();
      road.disconnect();
    } else {
      road.shoot("locations");
    }
    road.sign_out();
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << "\n";
    std::cout << "demo: screenshots of the walk so far are in " << options.shots.string() << "\n";
    return 1;
  }
  std::cout << "demo: screenshots of the walk are in " << options.shots.string() << "\n";
  return 0;
}
