// A child forked from a test process that is starting threads (the fake service's pool) must
// still exec: the sanitizers' allocator has no fork handler, so a child that allocates before its
// exec waits for ever on a lock another thread held at the fork. Each round is a fresh process
// (user_process_fork_round) that starts the fake service and at once runs a trivial program as a
// test user through UserProcess; none of them may hang.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/elevation.h"
#include "support/soak.h"
#include "support/window_driver.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

TEST(UserProcessFork, AChildForkedWhileThreadsStartExecs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // A test user of the run's own where the run has them, as the tests that drive hlctl use;
  // otherwise the machine's unprivileged user.
  std::string skip_reason;
  const auto elevation = test::Elevation::from_environment(&skip_reason);
  const std::string user = elevation ? elevation->alice.name : "nobody";
  const int rounds = test::soak_count(1000, 100);
  int hung = 0;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    // A round ends well within this unless something of its own hangs; then its group is killed.
    test::ChildProcess one({HL_FORK_ROUND_EXE, user, "/bin/true"}, {}, /*own_group=*/true);
    const auto code = one.wait(120s);
    if (!code) {
      ADD_FAILURE() << "round " << round << " itself did not end";
      one.stop_group();
      ++hung;
    } else if (*code == 1) {
      ADD_FAILURE() << "round " << round << ": the child hung before its exec";
      ++hung;
    } else if (*code != 0) {
      ADD_FAILURE() << "round " << round << " failed with " << *code;
      ++failed;
    }
  }
  std::printf("%d rounds as %s: %d hung, %d failed\n", rounds, user.c_str(), hung, failed);
  EXPECT_EQ(hung, 0) << "of " << rounds << " rounds as " << user;
  EXPECT_EQ(failed, 0) << "of " << rounds << " rounds as " << user;
}

}  // namespace
}  // namespace hl
