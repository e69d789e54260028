/*
 * Checks that a failed helper request becomes a Command error whose display text carries the
 * "Tunnel command failed: " prefix once. Text that already starts with the prefix keeps it as it
 * stands. Blanks and a final line feed around the helper's text are dropped before the prefix is
 * put in front.
 */
#include "privileged/privileged_requests.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

TEST(HelperVerbFailure, ShowsTheCommandFailurePrefixOnce) {
  struct Row {
    std::string err;
    std::string display;
  };
  const Row rows[] = {
      {"Tunnel command failed: could not load /x/wintun.dll (error 126)\n",
       "Tunnel command failed: could not load /x/wintun.dll (error 126)"},
      {"  __kill request refused: refusing to signal PID 1\n",
       "Tunnel command failed: __kill request refused: refusing to signal PID 1"},
      // Another kind's display text is taken whole.
      {"A required VPN tool is not installed.",
       "Tunnel command failed: A required VPN tool is not installed."},
      // Only one prefix comes off.
      {"Tunnel command failed: Tunnel command failed: x",
       "Tunnel command failed: Tunnel command failed: x"},
  };
  // A second row shows that the leading blanks and the trailing line feed go before the prefix is
  // added. The fourth row shows that a doubled prefix stays doubled.
  for (const Row& row : rows) {
    // Only the response's error text is varied; the other two fields are the same for every row.
    const AppError error = helper_verb_failure(ipc::Response{1, "", row.err});
    EXPECT_EQ(error.kind(), ErrorKind::Command);
    EXPECT_EQ(display_app_error(error), row.display);
  }
}

}  // namespace
}  // namespace hl
