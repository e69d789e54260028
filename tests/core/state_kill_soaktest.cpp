// The state file under a thousand kills of its saver: never torn, never a completed save lost.

#include <gtest/gtest.h>

#include "state_kill_rounds.h"
#include "support/soak.h"

namespace hl {
namespace {

TEST(StateSoak, AThousandKilledSavesLeaveNoTornOrLostState) {
  test::kill_savers(test::soak_count(1000, 200));
}

}  // namespace
}  // namespace hl
