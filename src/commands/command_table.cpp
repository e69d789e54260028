/*
 * Builds the single command table, looks rows up by name and runs them so that exactly one reply
 * comes back. Each row comes from row<&body>, which records the keys in the body's parameter order
 * and checks at compile time that there is one key per argument. The names are string literals, so
 * the string_views held in the rows stay valid for the whole program. A lookup first filters by
 * name length, then scans the rows in order; running a row catches whatever the body throws.
 */
#include "commands/command_table.h"

#include <exception>
#include <string>

#include "commands/command_binding.h"
#include "commands/commands.h"

namespace hl {

namespace {

using namespace commands;

// Passed as row's takes_context flag; the last five rows take kNoContext.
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
      row<&stored_session>("stored_session", kContext),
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
      row<&notifications>("notifications", kContext),
      row<&mark_notifications_read>("mark_notifications_read", kContext),
      row<&clear_notifications>("clear_notifications", kContext),
      row<&dismiss_notification>("dismiss_notification", kContext, keys("notificationId")),
      row<&refresh_catalog>("refresh_catalog", kContext),
      row<&list_profiles>("list_profiles", kContext),
      row<&list_servers>("list_servers", kContext),
      row<&measure_server_latencies>("measure_server_latencies", kContext, keys("serverIds")),
      row<&toggle_favorite>("toggle_favorite", kContext, keys("serverId")),
      row<&get_settings>("get_settings", kContext),
      row<&save_settings>("save_settings", kContext, keys("settings")),
      row<&usage_summary>("usage_summary", kContext),
      row<&session_history>("session_history", kContext),
      row<&recent_connections>("recent_connections", kContext),
      row<&get_connection_status>("get_connection_status", kContext),
      row<&connect_vpn>("connect_vpn", kContext, keys("profileId")),
      row<&disconnect_vpn>("disconnect_vpn", kContext),
      row<&cancel_connect>("cancel_connect", kContext),
      row<&auto_connect_if_due>("auto_connect_if_due", kContext),
      row<&ensure_dependencies>("ensure_dependencies", kNoContext),
      row<&app_info>("app_info", kNoContext),
      row<&autostart_status>("autostart_status", kNoContext),
      row<&elevation_status>("elevation_status", kNoContext),
      row<&request_elevation>("request_elevation", kNoContext),
  };
}

// Every command name is 5 to 24 characters long; others are unknown without a comparison.
constexpr std::size_t kShortestName = 5;
// "login" is the shortest name and "measure_server_latencies" the longest; a new command outside
// these bounds would never be found until they change.
constexpr std::size_t kLongestName = 24;

}  // namespace

const std::vector<CommandRow>& command_table() {
  // Built on the first call only; a function-local static is initialised once even when several
  // threads call at the same time.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const CommandRow& row : command_table()) {
    // A plain scan in table order; if two rows shared a name, the earlier row would win.
    if (row.name == name) return &row;
  }
  return nullptr;
}

CommandReply run_command(const CommandRow& row, const CommandEnv& env, const nlohmann::json& args) {
  // A body that breaks an invariant still answers once, with a plain text (D31).
  std::string failure;
  try {
    // When nothing is thrown, the body's own reply, resolved or rejected, is returned unchanged.
    return row.run(row, env, args);
  } catch (const std::exception& e) {
    // The exception's own message goes into the rejection text, for example "Command logout failed
    // unexpectedly: " followed by that message.
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  return rejected_with_text("Command " + std::string(row.name) +
                            " failed unexpectedly: " + failure);
}

}  // namespace hl
