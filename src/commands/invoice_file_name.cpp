/*
 * Chooses the file name for a saved invoice PDF from the Content-Disposition header.
 * offered_invoice_name pulls out the `filename=` value, sanitize_invoice_file_name maps it to
 * ASCII, and invoice_file_name strips leading dots, checks the ".pdf" ending and device names,
 * then shortens the name. It falls back to "invoice-<id>.pdf" whenever the offered name is
 * refused.
 */
#include "commands/invoice_file_name.h"

#include <array>

#include "core/text.h"

namespace hl::commands {

namespace {

constexpr std::string_view kParameter = "filename=";
constexpr std::string_view kExtension = ".pdf";

bool is_kept(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Windows opens the device, not a file, for these names whatever the extension.
bool is_reserved_device_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 22> kDevices = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  // The stem is everything before the first dot, so "con.tar.pdf" is refused. With no dot, find
  // gives npos and the whole name is the stem.
  const std::string stem = ascii_lower(file_name.substr(0, file_name.find('.')));
  for (std::string_view device : kDevices) {
    if (stem == device) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> offered_invoice_name(
    const std::optional<std::string>& content_disposition) {
  if (!content_disposition) return std::nullopt;
  std::string_view rest = *content_disposition;
  for (;;) {
    const std::size_t cut = rest.find(';');
    const std::string_view piece = trim_unicode(rest.substr(0, cut));
    if (piece.starts_with(kParameter)) {
      std::string_view name = piece.substr(kParameter.size());
      // Every quote at either end is stripped, so unbalanced or doubled quotes go too.
      while (!name.empty() && name.front() == '"')
        name.remove_prefix(1);
      while (!name.empty() && name.back() == '"')
        name.remove_suffix(1);
      return std::string(name);
    }
    if (cut == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(cut + 1);
  }
}

std::string sanitize_invoice_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Each decoded scalar gives one output character, so a two-byte "é" becomes a single '-'.
    const Utf8Scalar scalar = decode_utf8_at(name, pos);
    out += scalar.valid && is_kept(scalar.value) ? static_cast<char>(scalar.value) : '-';
    pos += scalar.size;
  }
  return out;
}

std::string invoice_file_name(const std::optional<std::string>& content_disposition,
                              std::uint64_t order_id) {
  std::string id_name = "invoice-" + std::to_string(order_id) + std::string(kExtension);
  const std::optional<std::string> offered = offered_invoice_name(content_disposition);
  if (!offered) return id_name;
  std::string name = sanitize_invoice_file_name(*offered);
  // For a name of dots only, find gives npos and the whole name is erased; the size test below
  // then picks the id name.
  name.erase(0, name.find_first_not_of('.'));
  // Only ASCII is left, so bytes are characters.
  if (name.size() <= kExtension.size() || !ascii_lower(name).ends_with(kExtension) ||
      is_reserved_device_name(name)) {
    return id_name;
  }
  if (name.size() > kMaxInvoiceFileName) {
    // For a 130-character name, characters 116 to 125 are removed, leaving 120 characters. The
    // checked ".pdf" stays at the end.
    name.erase(kMaxInvoiceFileName - kExtension.size(), name.size() - kMaxInvoiceFileName);
  }
  return name;
}

}  // namespace hl::commands
