// The name an invoice's PDF is saved under.

#include "commands/invoice_file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hl::commands {
namespace {

TEST(InvoiceFileName, SanitisingKeepsOneCharacterPerCharacter) {
  struct Row {
    std::string name;
    std::string sanitised;
  };
  const std::vector<Row> rows = {
      {"INV-2024_001.PDF", "INV-2024_001.PDF"},
      {"my invoice (1).pdf", "my-invoice--1-.pdf"},
      {"my%20invoice.pdf", "my-20invoice.pdf"},
      {"../..\\C:evil.pdf", "..-..-C-evil.pdf"},
      {"\xF0\x9F\x98\x80.pdf", "-.pdf"},  // four bytes, one character
      {"caf\xC3\xA9.pdf", "caf-.pdf"},    // two bytes, one character
      {"a\xFF"
       "b",
       "a-b"},  // a stray byte counts as one
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sanitize_invoice_file_name(row.name), row.sanitised) << row.name;
  }
}

TEST(InvoiceFileName, FromTheHeaderOrTheId) {
  struct Row {
    std::optional<std::string> header;
    std::string file_name;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "invoice.pdf"},
      {"attachment; filename=\"INV-2024-001.PDF\"", "INV-2024-001.PDF"},
      {"attachment;filename=my invoice.PDF", "my-invoice.PDF"},
      {"attachment; filename=\"../../evil.pdf\"", "..-..-evil.pdf"},
      {"attachment; filename=report.txt", "invoice-42.pdf"},
      {"attachment; filename=12345", "invoice-42.pdf"},
      {"attachment; filename=\"\"", "invoice-42.pdf"},
      {"attachment; filename=.pdf", ".pdf"},
      {"attachment; filename*=UTF-8''x.pdf", "invoice.pdf"},
      {"attachment; FILENAME=\"x.pdf\"", "invoice.pdf"},
      {"attachment; filename =\"x.pdf\"", "invoice.pdf"},
      {"attachment; filename=\"a;b.pdf\"", "invoice-42.pdf"},  // cut at the ';' inside the quotes
      {"filename=\"\"x.pdf\"\"; filename=y.pdf", "x.pdf"},     // quotes stripped, first piece wins
      {"attachment", "invoice.pdf"},
      {"attachment; filename=CON.pdf", "invoice-42.pdf"},  // a device name on Windows
      {"attachment; filename=lpt1.x.pdf", "invoice-42.pdf"},
      {"attachment; filename=console.pdf", "console.pdf"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(invoice_file_name(row.header, 42), row.file_name) << row.header.value_or("(none)");
  }
  EXPECT_EQ(invoice_file_name("attachment; filename=x", 18446744073709551615u),
            "invoice-18446744073709551615.pdf");
}

}  // namespace
}  // namespace hl::commands
