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
// trimmed, that begins with exactly "filename=", without the quotes around the rest. None without
// a header or such a piece (the extended "filename*=" form and other cases are not read).
std::optional<std::string> offered_invoice_name(
    const std::optional<std::string>& content_disposition);

// The longest file name given to an invoice, in characters: room is left for the hidden
// temporary it is written under first, within every file system's limit.
inline constexpr std::size_t kMaxInvoiceFileName = 120;

// One character for each character of `name`: ASCII letters and digits, '.', '-' and '_' stay,
// anything else becomes '-'.
std::string sanitize_invoice_file_name(std::string_view name);

// The sanitised offered name without its leading dots (a file the user would not see) when the
// rest ends in ".pdf" in any letter case after at least one character; a longer name than
// kMaxInvoiceFileName is cut short before its ".pdf". Otherwise, and when nothing is offered,
// "invoice-<id>.pdf", so invoices without a name of their own never replace each other. A name that
// Windows reserves for a device ("CON.pdf", "lpt1.pdf") takes the id-based name too.
std::string invoice_file_name(const std::optional<std::string>& content_disposition,
                              std::uint64_t order_id);

}  // namespace hl::commands
