/*
 * Checks that each fixture test gets a run folder of its own.
 */
#include "support/private_run_check.h"

TEST(PrivateRun, FixtureTestsGetARunFolderOfTheirOwn) {
  hl::test::expect_private_run_folder();
}
