#include "platform/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "support/forked.h"

namespace hl {
namespace {

pid_t spawn_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits until the child has ended (it stays a zombie until reaped).
void wait_until_ended(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// Runs `body` in a child that dropped to an unprivileged user; the child's exit code is the result.
int as_nobody(int (*body)()) {
  pid_t pid = test::fork_alone();
  if (pid < 0) return 102;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(IsProcessAlive, RunningEndedAndZombie) {
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(0xffffffffu));  // would be -1 as a pid_t

  pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(is_process_alive(static_cast<std::uint32_t>(child)));
  ::kill(child, SIGKILL);
  wait_until_ended(child);
  // Ended but not reaped: the PID is still held, the process is dead.
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(is_process_alive(static_cast<std::uint32_t>(child)));
}

// An engine is reaped by its adoptive init the moment it ends, while a stop looks at it: whenever
// it is looked at once it has ended, it has ended, whether it is reaped before, during or after.
TEST(IsProcessAlive, AProcessReapedWhileItIsLookedAtHasEnded) {
  constexpr int kRounds = 500;
  int told_alive = 0;
  for (int round = 0; round < kRounds; ++round) {
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte;
      (void)::read(go[0], &byte, 1);
      ::_exit(0);
    }
    ::close(go[0]);
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
    ::close(go[1]);  // the child ends
    pollfd ended{pidfd.get(), POLLIN, 0};
    const bool seen_ended = pidfd.valid() && ::poll(&ended, 1, -1) == 1;
    if (seen_ended && is_process_alive(static_cast<std::uint32_t>(child))) ++told_alive;
    reaper.join();
    ASSERT_TRUE(seen_ended);
  }
  EXPECT_EQ(told_alive, 0) << "of " << kRounds << " ended processes";
}

TEST(IsProcessAlive, AnotherUsersProcessCountsAsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
  // PID 1 belongs to root; from an unprivileged user kill(1, 0) gives EPERM.
  EXPECT_EQ(as_nobody([] { return is_process_alive(1) ? 0 : 1; }), 0);
}

TEST(WaitProcessEnd, WokenByTheEndOfARunningProcess) {
  using namespace std::chrono_literals;
  pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  const auto pid = static_cast<std::uint32_t>(child);
  EXPECT_FALSE(wait_process_end(pid, 20ms)) << "still running at the limit";
  // The end wakes the wait long before its limit, which is a hang guard only.
  std::thread stopper([child] { ::kill(child, SIGTERM); });
  EXPECT_TRUE(wait_process_end(pid, 60s));
  stopper.join();
  EXPECT_TRUE(wait_process_end(pid, 60s)) << "ended, not yet reaped";
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(wait_process_end(pid, 60s)) << "reaped: no such process";
  EXPECT_TRUE(wait_process_end(0xffffffffu, 60s));
}

TEST(WaitProcessEnd, AnotherUsersProcess) {
  using namespace std::chrono_literals;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
  // The client waits so for the engine the helper started as root.
  pid_t engine = spawn_sleeper();
  ASSERT_GT(engine, 0);
  static pid_t watched;
  watched = engine;
  int looked[2];
  ASSERT_EQ(::pipe(looked), 0);
  pid_t waiter = test::fork_alone();
  if (waiter == 0) {
    ::close(looked[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    if (wait_process_end(static_cast<std::uint32_t>(watched), 10ms)) ::_exit(1);
    // Found running; the engine is stopped only after this.
    if (::write(looked[1], "x", 1) != 1) ::_exit(3);
    ::_exit(wait_process_end(static_cast<std::uint32_t>(watched), 60s) ? 0 : 2);
  }
  ASSERT_GT(waiter, 0);
  ::close(looked[1]);
  char byte = 0;
  (void)::read(looked[0], &byte, 1);
  ::close(looked[0]);
  ::kill(engine, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  ::waitpid(engine, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminateProcess, GentleAndForcedStops) {
  for (bool force : {false, true}) {
    pid_t child = spawn_sleeper();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(terminate_process(static_cast<std::uint32_t>(child), force).ok());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), force ? SIGKILL : SIGTERM);
    // Gone now: stopping it again is no error.
    EXPECT_TRUE(terminate_process(static_cast<std::uint32_t>(child), force).ok());
  }
}

TEST(TerminateProcess, RefusesZeroAndCountsPidsNoProcessCanHaveAsGone) {
  Status zero = terminate_process(0, true);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), AppError::invalid_input("0 is not a PID"));
  // Above the largest PID the system hands out no process can exist: nothing to stop.
  for (std::uint32_t pid : {0x80000000u, 0xffffffffu}) {
    EXPECT_TRUE(terminate_process(pid, true).ok()) << pid;
  }
}

TEST(TerminateProcess, NoPermissionIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as another user";
  EXPECT_EQ(as_nobody([] {
              Status result = terminate_process(1, false);
              return !result.ok() &&
                             result.error() == AppError::command("could not stop PID 1: error 1")
                         ? 0
                         : 1;
            }),
            0);
}

}  // namespace
}  // namespace hl
