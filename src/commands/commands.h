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

namespace hl::commands {

// --- signing in and out --------------------------------------------------------------------------
Result<LoginResult> login(const CommandEnv& env, std::string email, std::string password);
Result<AccountView> verify_two_factor(const CommandEnv& env, std::string challenge_token,
                                      std::string code);
Result<AccountView> auth_status(const CommandEnv& env);
Result<AccountView> logout(const CommandEnv& env);

// --- the account ---------------------------------------------------------------------------------
Result<AccountView> refresh_account(const CommandEnv& env);
Result<std::string> forgot_password(const CommandEnv& env, std::string email);
Result<Unit> change_password(const CommandEnv& env, std::string current_password,
                             std::string password, std::string confirmation);
Result<api::Profile> update_profile(const CommandEnv& env, api::ProfilePatch patch);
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

}  // namespace hl::commands
