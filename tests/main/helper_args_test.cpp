/*
 * Table test for how the command line picks helper mode. The first argument that exactly equals
 * "--privileged-helper" must be followed by exactly three arguments, which become the folder, the
 * spare and the pipe. "-" alone means no folder, and any other text, even "--" or the switch
 * itself, is taken as written. Rows without the switch ask for the window. Rows with the switch
 * but the wrong count are errors, and names_helper_switch reports them.
 */
#include "main/helper_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hl {
namespace {

// What the arguments ask for: the helper (with its arguments), the window, or an error.
struct ScanRow {
  const char* name;
  std::vector<std::string> args;
  std::optional<HelperArguments> helper;
  bool error = false;
};

// Builds the expected value in field order: folder, then spare, then pipe.
HelperArguments helper(std::optional<std::string> dir, std::string spare, std::string pipe) {
  return HelperArguments{std::move(dir), std::move(spare), std::move(pipe)};
}

TEST(ScanHelperArguments, Table) {
  const std::vector<ScanRow> rows = {
      {"no arguments", {}, std::nullopt},
      {"unrelated arguments", {"--verbose", "x"}, std::nullopt},
      {"dash means no folder",
       {"--privileged-helper", "-", "spare", "pipe-1"},
       helper(std::nullopt, "spare", "pipe-1")},
      {"folder given",
       {"--privileged-helper", "/data/vpn", "", "pipe-1"},
       helper("/data/vpn", "", "pipe-1")},
      {"empty folder is not absent", {"--privileged-helper", "", "", "p"}, helper("", "", "p")},
      {"two dashes are a folder", {"--privileged-helper", "--", "", "p"}, helper("--", "", "p")},
      {"unrelated argument before",
       {"--foo", "--privileged-helper", "a", "b", "c"},
       helper("a", "b", "c")},
      {"second switch among the three is plain",
       {"--privileged-helper", "--privileged-helper", "b", "c"},
       helper("--privileged-helper", "b", "c")},
      // Any other number of arguments is an error, never the window run as root.
      {"only two followers", {"--privileged-helper", "-", "spare"}, std::nullopt, true},
      {"switch alone", {"--privileged-helper"}, std::nullopt, true},
      {"a fourth after", {"--foo", "--privileged-helper", "a", "b", "c", "d"}, std::nullopt, true},
      {"first switch with too few followers hides a later one",
       {"--privileged-helper", "a", "--privileged-helper"},
       std::nullopt,
       true},
      {"case-sensitive switch", {"--Privileged-Helper", "a", "b", "c"}, std::nullopt},
      {"whole argument only", {"--privileged-helper=1", "a", "b", "c"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(scan_helper_arguments(row.args), row.helper);
    // An error is exactly the case where the switch appears but no helper comes out. A well-formed
    // helper row therefore expects no error even though the switch is named.
    EXPECT_EQ(!row.helper && names_helper_switch(row.args), row.error);
  }
}

}  // namespace
}  // namespace hl
