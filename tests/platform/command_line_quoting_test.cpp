#include "platform/command_line_quoting.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

TEST(QuoteWindowsArgument, FollowsTheCommandLineRules) {
  struct Row {
    std::string_view in;
    std::string_view out;
  };
  const Row rows[] = {
      {"--privileged-helper", "--privileged-helper"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Program Files\App)", R"("C:\Program Files\App")"},
      // A folder ending in a backslash: doubled, so the closing quote stays a quote.
      {R"(C:\My Data\vpn\)", R"("C:\My Data\vpn\\")"},
      {R"(C:\vpn\)", R"(C:\vpn\)"},  // nothing to quote: unchanged
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},     // one backslash before a quote: three
      {R"(a\\"b)", R"("a\\\\\"b")"},  // two: five
      {R"(a\\b c)", R"("a\\b c")"},   // backslashes not before a quote stay as they are
      {R"(x y\\)", R"("x y\\\\")"},
      {"\"", R"("\"")"},
      {"\\\\.\\pipe\\harrowlyne-0f", "\\\\.\\pipe\\harrowlyne-0f"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quote_windows_argument(row.in), row.out) << "input: " << row.in;
  }
}

}  // namespace
}  // namespace hl
