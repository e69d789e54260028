// harrowlyne-demo: the client's main job from a terminal, while the window is not there yet.
// Signs in (with the e-mailed code when the account asks for it), picks the first usable
// subscription and the first server location, connects through the privileged helper and the
// OpenVPN engine, shows the live status for a few seconds and disconnects.
//
//   harrowlyne-demo --base-url URL --email E --password P [--code C] [--working-folder DIR]
//                   [--seconds N] [--no-connect]
//
// The helper is this build's `harrowlyne` executable: set HARROWLYNE_HELPER_EXE to it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "api/client/api_client.h"
#include "api/client/conversions.h"
#include "api/client/endpoints.h"
#include "platform/network_interfaces.h"
#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "services/openvpn/engine_control.h"

namespace {

struct Options {
  std::string base_url;
  std::string email;
  std::string password;
  std::string code;
  std::filesystem::path working_folder;
  int seconds = 5;
  bool connect = true;
};

int usage() {
  std::cerr << "usage: harrowlyne-demo --base-url URL --email E --password P [--code C]\n"
               "                       [--working-folder DIR] [--seconds N] [--no-connect]\n";
  return 2;
}

void step(std::string_view text) {
  std::cout << "\n== " << text << "\n" << std::flush;
}

int fail(const hl::AppError& error) {
  std::cout << "   failed: " << hl::display_app_error(error) << " [" << hl::error_code(error.kind())
            << "]\n";
  return 1;
}

std::string public_ip_text(const hl::api::ApiClient& client) {
  auto ip = hl::api::lookup_public_ip(client);
  if (!ip.ok()) return "unknown (" + hl::display_app_error(ip.error()) + ")";
  if (!ip.value()) return "unknown";
  return ip.value()->ip + " (" + ip.value()->location + ")";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.working_folder = std::filesystem::temp_directory_path() /
                           ("harrowlyne-demo-" + std::to_string(getpid())) / "vpn";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--base-url")
      options.base_url = next();
    else if (arg == "--email")
      options.email = next();
    else if (arg == "--password")
      options.password = next();
    else if (arg == "--code")
      options.code = next();
    else if (arg == "--working-folder")
      options.working_folder = next();
    else if (arg == "--seconds")
      options.seconds = std::atoi(next().c_str());
    else if (arg == "--no-connect")
      options.connect = false;
    else
      return usage();
  }
  if (options.base_url.empty() || options.email.empty() || options.password.empty()) return usage();

  step("Service " + options.base_url);
  auto client_result = hl::api::new_api_client(options.base_url);
  if (!client_result.ok()) return fail(client_result.error());
  hl::api::ApiClient client = std::move(client_result).value();

  step("Sign in as " + options.email);
  auto outcome =
      hl::api::login(client, hl::api::make_login_request(options.email, options.password));
  if (!outcome.ok()) return fail(outcome.error());
  hl::api::AuthData auth;
  if (auto* challenge = std::get_if<hl::api::TwoFactorChallenge>(&outcome.value())) {
    std::cout << "   the account asks for the e-mailed code (valid " << challenge->expires_in
              << " s)\n";
    if (options.code.empty()) {
      std::cout << "   no --code given\n";
      return 1;
    }
    auto verified = hl::api::verify_two_factor(
        client, hl::api::make_two_factor_request(challenge->challenge_token, options.code));
    if (!verified.ok()) return fail(verified.error());
    auth = std::move(verified).value();
  } else {
    auth = std::get<hl::api::AuthData>(std::move(outcome).value());
  }
  std::cout << "   signed in as " << auth.customer.name.value_or(auth.customer.email) << "\n";

  step("Subscriptions");
  auto subscriptions = hl::api::fetch_subscriptions(client);
  if (!subscriptions.ok()) return fail(subscriptions.error());
  const hl::api::Subscription* chosen = nullptr;
  for (const auto& summary : hl::api::subscription_summaries(subscriptions.value())) {
    std::cout << "   #" << summary.id << " " << summary.package_name << " — "
              << summary.status_label << (summary.has_password ? "" : " (no VPN password)") << "\n";
  }
  for (const auto& subscription : subscriptions.value()) {
    if (!chosen && subscription.vpn.password && subscription.vpn.username &&
        !subscription.vpn.suspended && subscription.status == 1) {
      chosen = &subscription;
    }
  }
  if (!chosen) {
    std::cout << "   no subscription can connect\n";
    return 1;
  }
  std::cout << "   using #" << chosen->id << "\n";

  step("Server locations");
  auto locations = hl::api::fetch_server_locations(client);
  if (!locations.ok()) return fail(locations.error());
  auto profiles = hl::api::profiles_from_locations(locations.value());
  for (const auto& profile : profiles) {
    std::cout << "   " << profile.id << "  " << profile.name << "  " << profile.endpoint << "\n";
  }
  if (profiles.empty() || !profiles.front().server_id) {
    std::cout << "   no location to connect to\n";
    return 1;
  }
  const hl::StoredProfile& profile = profiles.front();

  step("Public address before connecting");
  std::cout << "   " << public_ip_text(client) << "\n";

  step("OpenVPN configuration for " + profile.name);
  auto config = hl::api::fetch_openvpn_config(client, chosen->id, *profile.server_id, std::nullopt);
  if (!config.ok()) return fail(config.error());
  std::cout << "   " << config.value().content.size() << " bytes\n";
  if (!options.connect) return 0;

  step("Connect (privileged helper, OpenVPN engine)");
  // The helper is told this folder at launch and accepts engine paths only inside it.
  hl::set_config_directory(options.working_folder);
  auto started = std::chrono::steady_clock::now();
  auto interface = hl::openvpn_connect({options.working_folder, config.value().content,
                                        *chosen->vpn.username, *chosen->vpn.password, false});
  if (!interface.ok()) {
    int status = fail(interface.error());
    hl::stop_helper();
    return status;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << "   connected on " << interface.value() << " in " << took.count() << " ms, address "
            << hl::openvpn_local_ip(options.working_folder).value_or("?") << "\n";
  std::cout << "   credentials file left behind: "
            << (std::filesystem::exists(options.working_folder / "openvpn.auth") ? "yes" : "no")
            << "\n";

  step("Live status");
  for (int second = 0; second < options.seconds; ++second) {
    auto counters = hl::interface_traffic_counters(interface.value());
    std::cout << "   " << (hl::openvpn_is_connected(options.working_folder) ? "connected" : "down")
              << "  rx " << counters.rx_bytes << " B  tx " << counters.tx_bytes << " B\n"
              << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  step("Public address through the tunnel");
  hl::api::renew_http_client(client);
  std::cout << "   " << public_ip_text(client) << "\n";

  step("Disconnect");
  hl::openvpn_disconnect(options.working_folder);
  std::cout << "   engine running: "
            << (hl::openvpn_is_connected(options.working_folder) ? "yes" : "no") << "\n";
  hl::stop_helper();
  return 0;
}
