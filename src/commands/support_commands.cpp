// Invoices and support tickets: thin passes to the service, and the invoice's PDF saved for the
// user.

#include <filesystem>
#include <utility>

#include "api/client/endpoints.h"
#include "app/service_call.h"
#include "commands/commands.h"
#include "commands/invoice_file_name.h"
#include "core/fs.h"
#include "core/text.h"
#include "platform/user_folders.h"

namespace hl::commands {

Result<std::vector<api::Invoice>> list_invoices(const CommandEnv& env) {
  return with_api_client(env.ctx,
                         [](const api::ApiClient& client) { return api::fetch_invoices(client); });
}

Result<std::string> download_invoice(const CommandEnv& env, std::uint64_t order_id) {
  // The request runs on a copy of the client, with no lock held, and the whole PDF has arrived
  // before anything is written.
  HL_TRY(api::InvoiceFile file, with_api_client(env.ctx, [&](const api::ApiClient& client) {
           return api::download_invoice_pdf(client, order_id);
         }));
  const std::filesystem::path folder = download_directory() / kInvoiceFolderName;
  HL_TRY_VOID(create_folders(folder));
  const std::filesystem::path path =
      folder / path_from_utf8(invoice_file_name(file.content_disposition, order_id));
  // Written whole and renamed into place: a failure never leaves a torn PDF (D29).
  HL_TRY_VOID(write_file_atomic(path, file.bytes));
  return decode_utf8_lossy(path_to_utf8(path));
}

Result<std::vector<api::SupportTicket>> list_tickets(const CommandEnv& env) {
  return with_api_client(env.ctx,
                         [](const api::ApiClient& client) { return api::fetch_tickets(client); });
}

Result<api::SupportTicket> get_ticket(const CommandEnv& env, std::uint64_t ticket_id) {
  return with_api_client(
      env.ctx, [&](const api::ApiClient& client) { return api::fetch_ticket(client, ticket_id); });
}

Result<api::SupportTicket> create_ticket(const CommandEnv& env, std::string title,
                                         std::string message) {
  if (trim_unicode(title).empty() || trim_unicode(message).empty()) {
    return AppError::invalid_input("Add a subject and a message.");
  }
  return with_api_client(env.ctx, [&](const api::ApiClient& client) {
    return api::create_ticket(client, title, message);
  });
}

Result<api::SupportTicket> reply_ticket(const CommandEnv& env, std::uint64_t ticket_id,
                                        std::string message) {
  if (trim_unicode(message).empty()) return AppError::invalid_input("Write a reply first.");
  return with_api_client(env.ctx, [&](const api::ApiClient& client) {
    return api::reply_ticket(client, ticket_id, message);
  });
}

}  // namespace hl::commands
