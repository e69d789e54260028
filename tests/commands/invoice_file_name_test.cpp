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
      // Nothing usable offered: a name of the invoice's own, never one shared by all.
      {std::nullopt, "invoice-42.pdf"},
      {"attachment; filename=\"INV-2024-001.PDF\"", "INV-2024-001.PDF"},
      {"attachment;filename=my invoice.PDF", "my-invoice.PDF"},
      // Leading dots would hide the file.
      {"attachment; filename=\"../../evil.pdf\"", "-..-evil.pdf"},
      {"attachment; filename=...hidden.pdf", "hidden.pdf"},
      {"attachment; filename=report.txt", "invoice-42.pdf"},
      {"attachment; filename=12345", "invoice-42.pdf"},
      {"attachment; filename=\"\"", "invoice-42.pdf"},
      {"attachment; filename=.pdf", "invoice-42.pdf"},
      {"attachment; filename=..pdf", "invoice-42.pdf"},
      {"attachment; filename*=UTF-8''x.pdf", "invoice-42.pdf"},
      {"attachment; FILENAME=\"x.pdf\"", "invoice-42.pdf"},
      {"attachment; filename =\"x.pdf\"", "invoice-42.pdf"},
      {"attachment; filename=\"a;b.pdf\"", "invoice-42.pdf"},  // cut at the ';' inside the quotes
      {"filename=\"\"x.pdf\"\"; filename=y.pdf", "x.pdf"},     // quotes stripped, first piece wins
      {"attachment", "invoice-42.pdf"},
      // Too long for a file system: cut short before the extension, which keeps its case.
      {"attachment; filename=" + std::string(300, 'a') + ".PDF", std::string(116, 'a') + ".PDF"},
      {"attachment; filename=" + std::string(116, 'b') + ".pdf", std::string(116, 'b') + ".pdf"},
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
