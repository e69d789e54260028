/*
 * Runs the shared check that each helper test gets a run folder of its own.
 */
#include "support/private_run_check.h"

TEST(PrivateRun, HelperTestsGetARunFolderOfTheirOwn) {
  hl::test::expect_private_run_folder();
}
