// A process killed at any moment of a save leaves the old or the new state file, never a torn one.

#include <gtest/gtest.h>

#include "state_kill_rounds.h"

namespace hl {
namespace {

TEST(StateCrash, KilledSaverNeverLeavesATornFile) {
  test::kill_savers(40);
}

}  // namespace
}  // namespace hl
