#include "commands/command_table.h"

#include <exception>
#include <string>

#include "commands/command_binding.h"
#include "commands/commands.h"
#include "commands/unavailable.h"

namespace hl {

namespace {

using namespace commands;
using Id = std::uint64_t;
using Text = std::string;
using Texts = std::vector<std::string>;
using OptionalText = std::optional<std::string>;

constexpr bool kContext = true;
constexpr bool kNoContext = false;

template <class... K>
std::array<std::string_view, sizeof...(K)> keys(K... key) {
  return {std::string_view(key)...};
}

std::vector<CommandRow> build_table() {
  return {
      row<&login>("login", kContext, keys("email", "password")),
      row<&verify_two_factor>("verify_two_factor", kContext, keys("challengeToken", "code")),
      row<&auth_status>("auth_status", kContext),
      row<&refresh_account>("refresh_account", kContext),
      row<&logout>("logout", kContext),
      row<&forgot_password>("forgot_password", kContext, keys("email")),
      row<&change_password>("change_password", kContext,
                            keys("currentPassword", "password", "confirmation")),
      row<&update_profile>("update_profile", kContext, keys("patch")),
      row<&change_vpn_password>("change_vpn_password", kContext,
                                keys("orderId", "password", "confirmation")),
      row<&cancel_subscription>("cancel_subscription", kContext, keys("orderId")),
      row<&select_subscription>("select_subscription", kContext, keys("orderId")),
      row<&list_invoices>("list_invoices", kContext),
      row<&download_invoice>("download_invoice", kContext, keys("orderId")),
      row<&list_tickets>("list_tickets", kContext),
      row<&get_ticket>("get_ticket", kContext, keys("ticketId")),
      row<&create_ticket>("create_ticket", kContext, keys("title", "message")),
      row<&reply_ticket>("reply_ticket", kContext, keys("ticketId", "message")),
      row<&not_available_yet<>>("notifications", kContext),
      row<&not_available_yet<>>("mark_notifications_read", kContext),
      row<&not_available_yet<>>("clear_notifications", kContext),
      row<&not_available_yet<Id>>("dismiss_notification", kContext, keys("notificationId")),
      row<&not_available_yet<>>("refresh_catalog", kContext),
      row<&not_available_yet<>>("list_profiles", kContext),
      row<&not_available_yet<>>("list_servers", kContext),
      row<&not_available_yet<Texts>>("measure_server_latencies", kContext, keys("serverIds")),
      row<&not_available_yet<Id>>("toggle_favorite", kContext, keys("serverId")),
      row<&not_available_yet<>>("get_settings", kContext),
      row<&not_available_yet<AppSettings>>("save_settings", kContext, keys("settings")),
      row<&not_available_yet<>>("usage_summary", kContext),
      row<&not_available_yet<>>("session_history", kContext),
      row<&not_available_yet<>>("recent_connections", kContext),
      row<&not_available_yet<>>("get_connection_status", kContext),
      row<&not_available_yet<OptionalText>>("connect_vpn", kContext, keys("profileId")),
      row<&not_available_yet<>>("disconnect_vpn", kContext),
      row<&not_available_yet<>>("cancel_connect", kContext),
      row<&not_available_yet<>>("auto_connect_if_due", kContext),
      row<&not_available_yet<>>("ensure_dependencies", kNoContext),
      row<&not_available_yet<>>("app_info", kNoContext),
      row<&not_available_yet<>>("autostart_status", kNoContext),
      row<&not_available_yet<>>("elevation_status", kNoContext),
      row<&not_available_yet<>>("request_elevation", kNoContext),
  };
}

// Every command name is 5 to 24 characters long; others are unknown without a comparison.
constexpr std::size_t kShortestName = 5;
constexpr std::size_t kLongestName = 24;

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = build_table();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandRow& row : command_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

CommandReply run_command(const CommandRow& row, const CommandEnv& env, const nlohmann::json& args) {
  // A body that breaks an invariant still answers once, with a plain text (D31).
  std::string failure;
  try {
    return row.run(row, env, args);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  return rejected_with_text("Command " + std::string(row.name) +
                            " failed unexpectedly: " + failure);
}

}  // namespace hl
