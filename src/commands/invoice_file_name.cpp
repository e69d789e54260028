#include "commands/invoice_file_name.h"

#include <array>

#include "core/text.h"

namespace hl::commands {

namespace {

constexpr std::string_view kFallbackName = "invoice.pdf";
constexpr std::string_view kParameter = "filename=";

bool is_kept(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Windows opens the device, not a file, for these names whatever the extension.
bool is_reserved_device_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 22> kDevices = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  const std::string stem = ascii_lower(file_name.substr(0, file_name.find('.')));
  for (std::string_view device : kDevices) {
    if (stem == device) return true;
  }
  return false;
}

}  // namespace

std::string offered_invoice_name(const std::optional<std::string>& content_disposition) {
  if (!content_disposition) return std::string(kFallbackName);
  std::string_view rest = *content_disposition;
  for (;;) {
    const std::size_t cut = rest.find(';');
    const std::string_view piece = trim_unicode(rest.substr(0, cut));
    if (piece.starts_with(kParameter)) {
      std::string_view name = piece.substr(kParameter.size());
      while (!name.empty() && name.front() == '"')
        name.remove_prefix(1);
      while (!name.empty() && name.back() == '"')
        name.remove_suffix(1);
      return std::string(name);
    }
    if (cut == std::string_view::npos) return std::string(kFallbackName);
    rest.remove_prefix(cut + 1);
  }
}

std::string sanitize_invoice_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const Utf8Scalar scalar = decode_utf8_at(name, pos);
    out += scalar.valid && is_kept(scalar.value) ? static_cast<char>(scalar.value) : '-';
    pos += scalar.size;
  }
  return out;
}

std::string invoice_file_name(const std::optional<std::string>& content_disposition,
                              std::uint64_t order_id) {
  std::string name = sanitize_invoice_file_name(offered_invoice_name(content_disposition));
  // Only ASCII is left, so bytes are characters.
  if (name.size() > 3 && ascii_lower(name).ends_with(".pdf") && !is_reserved_device_name(name)) {
    return name;
  }
  return "invoice-" + std::to_string(order_id) + ".pdf";
}

}  // namespace hl::commands
