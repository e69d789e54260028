// harrowlyne-demo: the client's main job from a terminal, while the window is not there yet.
// Builds the application context in a data folder, signs in (with the e-mailed code when the
// account asks for it), lists the subscriptions and syncs the server catalogue, connects the first
// location through the connect flow (privileged helper, OpenVPN engine), shows the live status
// with the public address the connection monitor finds through the tunnel, and disconnects.
//
//   harrowlyne-demo --base-url URL --email E --password P [--code C] [--working-folder DIR]
//                   [--seconds N] [--no-connect]
//
// The working folder is the "vpn" folder of the data folder (its parent). The helper is this
// build's `harrowlyne` executable: set HARROWLYNE_HELPER_EXE to it.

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
#include "api/client/endpoints.h"
#include "app/app_context.h"
#include "app/state_ops.h"
#include "core/runtime/runtime.h"
#include "core/state/state_file.h"
#include "platform/network_interfaces.h"
#include "privileged/engine_checks.h"
#include "privileged/privileged_requests.h"
#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/connection/monitor.h"
#include "services/connection/public_ip.h"
#include "services/connection/tunnel_services.h"
#include "services/openvpn/engine_control.h"

namespace {

struct Options {
  std::string base_url;
  std::string email;
  std::string password;
  std::string code;
  std::filesystem::path working_folder;
  int seconds = 7;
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

std::string address_text(const std::optional<hl::api::PublicIp>& ip) {
  if (!ip) return "unknown";
  return ip->ip + " (" + ip->location + ")";
}

std::string show(const std::optional<std::string>& text) {
  return text.value_or("-");
}

// Signs in as the interface's sign-in does: the e-mailed code when asked, then the stored session.
hl::Status sign_in(const hl::AppContext& ctx, const Options& options) {
  hl::api::AuthData auth;
  {
    auto client = ctx->api.lock();
    HL_TRY(hl::api::LoginOutcome outcome,
           hl::api::login(*client, hl::api::make_login_request(options.email, options.password)));
    if (auto* challenge = std::get_if<hl::api::TwoFactorChallenge>(&outcome)) {
      std::cout << "   the account asks for the e-mailed code (valid " << challenge->expires_in
                << " s)\n";
      if (options.code.empty()) return hl::AppError::invalid_input("No --code was given.");
      HL_TRY(auth,
             hl::api::verify_two_factor(*client, hl::api::make_two_factor_request(
                                                     challenge->challenge_token, options.code)));
    } else {
      auth = std::get<hl::api::AuthData>(std::move(outcome));
    }
  }
  HL_TRY(hl::StoredSession session, hl::store_session(ctx, auth));
  std::cout << "   signed in as " << session.name << "\n";
  return {};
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

  const std::filesystem::path data = options.working_folder.parent_path();
  step("Data folder " + data.string() + ", service " + options.base_url);
  hl::AppState initial;
  initial.settings = hl::default_app_settings();
  initial.settings.base_url = options.base_url;
  initial.settings.ip_check_enabled = true;
  if (auto saved = hl::save_app_state(data / "app-state.json", initial); !saved.ok()) {
    return fail(saved.error());
  }
  hl::NoEngineProbes probes;
  auto built = hl::new_app_context(data, hl::kDefaultBaseUrl, probes);
  if (!built.ok()) return fail(built.error());
  const hl::AppContext ctx = std::move(built).value();

  step("Sign in as " + options.email);
  if (auto signed_in = sign_in(ctx, options); !signed_in.ok()) return fail(signed_in.error());

  step("Subscriptions");
  auto subscriptions = hl::fetch_subscriptions(ctx);
  if (!subscriptions.ok()) return fail(subscriptions.error());
  for (const auto& summary : subscriptions.value()) {
    std::cout << "   #" << summary.id << " " << summary.package_name << " — "
              << summary.status_label << (summary.has_password ? "" : " (no VPN password)") << "\n";
  }
  auto chosen = hl::pick_connect_subscription(subscriptions.value(), std::nullopt);
  if (!chosen.ok()) return fail(chosen.error());
  std::cout << "   a connect uses #" << chosen->id << "\n";

  step("Server locations");
  auto synced = hl::sync_server_catalog(ctx);
  if (!synced.ok()) return fail(synced.error());
  const std::vector<hl::StoredProfile> profiles = hl::read_profiles(ctx);
  for (const auto& profile : profiles) {
    std::cout << "   " << profile.id << "  " << profile.name << "  " << profile.endpoint << "\n";
  }

  step("Public address before connecting");
  std::cout << "   " << address_text(hl::lookup_public_ip(ctx)) << "\n";
  if (!options.connect) return 0;

  step("Connect " + profiles.front().name + " (privileged helper, OpenVPN engine)");
  // The helper is told this folder at launch and accepts engine paths only inside it.
  hl::set_config_directory(options.working_folder);
  hl::Runtime runtime;
  hl::install_tunnel_services(hl::system_tunnel_services(&runtime));
  hl::spawn_connection_monitor(ctx);
  const auto started = std::chrono::steady_clock::now();
  auto interface = hl::start_connection(ctx, profiles.front().id);
  if (!interface.ok()) {
    const int status = fail(interface.error());
    hl::stop_helper();
    return status;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const hl::ConnectionStatus up = ctx->status.snapshot();
  std::cout << "   connected on " << interface.value() << " in " << took.count() << " ms, address "
            << show(up.local_ip) << "\n";
  std::cout << "   credentials file left behind: "
            << (std::filesystem::exists(options.working_folder / "openvpn.auth") ? "yes" : "no")
            << "\n";

  step("Live status (the connection monitor looks the public address up 5 s after connecting)");
  for (int second = 0; second < options.seconds; ++second) {
    // What the interface's one-second status poll keeps current: the tunnel's counters.
    hl::follow_recorded_tunnel(ctx);
    const hl::ConnectionStatus status = ctx->status.snapshot();
    std::cout << "   " << hl::connection_state_name(status.state) << "  rx " << status.rx_bytes
              << " B  tx " << status.tx_bytes << " B  public " << show(status.public_ip) << " "
              << (status.is_protected ? "(protected)" : "") << "\n"
              << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  step("Disconnect");
  hl::disconnect_tunnel(ctx, true);
  const hl::AppState state = ctx->state.snapshot();
  if (!state.session_history.empty()) {
    const hl::SessionRecord& session = state.session_history.front();
    std::cout << "   session " << session.id << ": " << session.server << ", rx "
              << session.rx_bytes << " B, tx " << session.tx_bytes << " B\n";
  }
  for (auto it = state.notifications.rbegin(); it != state.notifications.rend(); ++it) {
    std::cout << "   notification: " << it->title << " — " << it->message << "\n";
  }
  std::cout << "   engine running: "
            << (hl::openvpn_is_connected(options.working_folder) ? "yes" : "no") << "\n";
  hl::stop_helper();
  std::cout << std::flush;
  // The monitor runs for the life of the process.
  std::_Exit(0);
}
