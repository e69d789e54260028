#pragma once
// The name an invoice's PDF is saved under: the name the service offers in its Content-Disposition
// header, made safe for the file system, or one built from the invoice's id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hl::commands {

// The folder under the download folder that receives the invoices.
inline constexpr std::string_view kInvoiceFolderName = "Harrowlyne";

// The name offered by a header value of visible ASCII and tabs: the first ';'-separated piece,
// trimmed, that begins with exactly "filename=", without the quotes around the rest. "invoice.pdf"
// without a header or such a piece (the extended "filename*=" form and other cases are not read).
std::string offered_invoice_name(const std::optional<std::string>& content_disposition);

// One character for each character of `name`: ASCII letters and digits, '.', '-' and '_' stay,
// anything else becomes '-'.
std::string sanitize_invoice_file_name(std::string_view name);

// The sanitised offered name when it has at least four characters and ends in ".pdf" in any
// letter case (".pdf" itself included); otherwise "invoice-<id>.pdf". A name that Windows reserves
// for a device
// ("CON.pdf", "lpt1.pdf") takes the id-based name too (D29).
std::string invoice_file_name(const std::optional<std::string>& content_disposition,
                              std::uint64_t order_id);

}  // namespace hl::commands
