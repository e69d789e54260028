/*
 * Declares the command bodies that the command table binds by address. After the CommandEnv, each
 * parameter is matched by position with a key listed for it in the table, and its type picks how
 * that argument is read. A std::uint64_t is read as an unsigned integer, a std::string as text, an
 * optional string as text that may be absent or null, a string vector as a list, and AppSettings
 * or ProfilePatch as records. The value inside Result is what the answer's JSON is written from,
 * with Unit written as null, and an AppError becomes a rejection carrying that error.
 */
#pragma once
// The bodies of the interface's commands, one function each, grouped as the table lists them.
// Every body takes the command's environment and its decoded arguments in reading order, and
// answers its result or an AppError; the dispatcher reads the arguments and writes the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client/records.h"
#include "commands/command_table.h"
#include "commands/results.h"
#include "core/result.h"
#include "core/state/connection_status.h"
#include "core/state/records.h"
#include "core/state/views.h"
#include "platform/vpn_components.h"

namespace hl::commands {

// --- signing in and out --------------------------------------------------------------------------
Result<LoginResult> login(const CommandEnv& env, std::string email, std::string password);
// Both "challengeToken" and "code" count as secret arguments.
Result<AccountView> verify_two_factor(const CommandEnv& env, std::string challenge_token,
                                      std::string code);
// The stored sign-in alone, so the window can show itself before the service answers.
Result<AccountView> stored_session(const CommandEnv& env);
Result<AccountView> auth_status(const CommandEnv& env);
Result<AccountView> logout(const CommandEnv& env);

// --- the account ---------------------------------------------------------------------------------
Result<AccountView> refresh_account(const CommandEnv& env);
// Answers the same fixed sentence whether or not the address has an account; only a blank address
// is rejected locally.
Result<std::string> forgot_password(const CommandEnv& env, std::string email);
// The three strings are read by position from "currentPassword", "password" and "confirmation".
// Swapping two of these parameters still compiles, so the table's key order has to follow any
// change. All three keys are secret, so a rejection never quotes their values.
Result<Unit> change_password(const CommandEnv& env, std::string current_password,
                             std::string password, std::string confirmation);
Result<api::Profile> update_profile(const CommandEnv& env, api::ProfilePatch patch);
// "orderId" is read as an unsigned integer, so a negative id is rejected by the reader before the
// body runs.
Result<AccountView> change_vpn_password(const CommandEnv& env, std::uint64_t order_id,
                                        std::string password, std::string confirmation);
Result<AccountView> cancel_subscription(const CommandEnv& env, std::uint64_t order_id);
Result<AccountView> select_subscription(const CommandEnv& env, std::uint64_t order_id);

// --- invoices and tickets ------------------------------------------------------------------------
Result<std::vector<api::Invoice>> list_invoices(const CommandEnv& env);
Result<std::string> download_invoice(const CommandEnv& env, std::uint64_t order_id);
Result<std::vector<api::SupportTicket>> list_tickets(const CommandEnv& env);
Result<api::SupportTicket> get_ticket(const CommandEnv& env, std::uint64_t ticket_id);
Result<api::SupportTicket> create_ticket(const CommandEnv& env, std::string title,
                                         std::string message);
Result<api::SupportTicket> reply_ticket(const CommandEnv& env, std::uint64_t ticket_id,
                                        std::string message);

// --- notifications -------------------------------------------------------------------------------
Result<std::vector<Notification>> notifications(const CommandEnv& env);
Result<std::vector<Notification>> mark_notifications_read(const CommandEnv& env);
Result<std::vector<Notification>> clear_notifications(const CommandEnv& env);
Result<std::vector<Notification>> dismiss_notification(const CommandEnv& env,
                                                       std::uint64_t notification_id);

// --- catalogue, servers and latencies ------------------------------------------------------------
Result<std::size_t> refresh_catalog(const CommandEnv& env);
Result<std::vector<StoredProfile>> list_profiles(const CommandEnv& env);
Result<std::vector<ServerListEntry>> list_servers(const CommandEnv& env);
// The ids are read from "serverIds" as a JSON array of strings.
Result<std::vector<ServerLatency>> measure_server_latencies(const CommandEnv& env,
                                                            std::vector<std::string> server_ids);

// --- favourites and settings ---------------------------------------------------------------------
Result<AppSettings> toggle_favorite(const CommandEnv& env, std::uint64_t server_id);
Result<AppSettings> get_settings(const CommandEnv& env);
// The record may come as an object by key or as an array by position.
Result<AppSettings> save_settings(const CommandEnv& env, AppSettings settings);

// --- usage and history ---------------------------------------------------------------------------
Result<UsageSummary> usage_summary(const CommandEnv& env);
Result<std::vector<SessionHistoryEntry>> session_history(const CommandEnv& env);
Result<std::vector<RecentConnection>> recent_connections(const CommandEnv& env);

// --- the connection ------------------------------------------------------------------------------
Result<ConnectionStatus> get_connection_status(const CommandEnv& env);
// An absent or null "profileId" arrives as none, while an empty string arrives as an id that names
// no profile.
Result<ConnectionStatus> connect_vpn(const CommandEnv& env, std::optional<std::string> profile_id);
Result<ConnectionStatus> disconnect_vpn(const CommandEnv& env);
// During a reconnect it disconnects the tunnel; otherwise it only requests that the connect be
// cancelled.
Result<ConnectionStatus> cancel_connect(const CommandEnv& env);
// Answers none when auto-connect is off, no profile is stored, or the status already has a since
// time; otherwise it starts a connection with no profile id.
Result<std::optional<ConnectionStatus>> auto_connect_if_due(const CommandEnv& env);

// --- prerequisites, application, elevation -------------------------------------------------------
Result<DependencyReport> ensure_dependencies(const CommandEnv& env);
// This row and the next three are registered without the context.
Result<AppInfo> app_info(const CommandEnv& env);
Result<bool> autostart_status(const CommandEnv& env);
Result<bool> elevation_status(const CommandEnv& env);
Result<bool> request_elevation(const CommandEnv& env);

}  // namespace hl::commands
