// The helper's root copy of the credentials goes once the engine has settled, and a watcher of an
// earlier engine never removes a newer copy. Needs root (the run folder lives in /run/harrowlyne).

#include "privileged/credentials_watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "privileged/engine_host.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

class CredentialsWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run folder lives in /run/harrowlyne";
    // A uid of its own, so that no helper of a real user shares the folder.
    user_ = HelperUser{static_cast<std::uint32_t>(420000 + ::getpid() % 10000), 65534};
    ASSERT_TRUE(prepare_run_folder(user_, "client\n", "user\nsecret\n").ok());
  }
  void TearDown() override {
    for (pid_t pid : engines_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when the folder is already gone.
    std::filesystem::remove_all(run_folder_path(user_), ec);
  }

  // A stand-in engine: a process that waits to be killed.
  pid_t start_engine() {
    // The child blocks in pause() until SIGKILL. _exit keeps it from running the parent's exit
    // handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    engines_.push_back(pid);
    return pid;
  }
  void stop_engine(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Dropped from the list so TearDown never signals a PID that may since be reused.
    std::erase(engines_, pid);
  }
  void append_log(std::string_view line) {
    // Append mode makes the log grow line by line, as the watcher would see a real engine write
    // it.
    std::ofstream(run_folder_path(user_) / std::string(kRunLog), std::ios::app) << line;
  }
  bool copy_exists() const {
    return std::filesystem::exists(run_folder_path(user_) / std::string(kRunAuth));
  }
  // The copy is checked every 20 ms, so a 5 s limit means up to 250 polls and one last check.
  bool copy_gone_within(std::chrono::milliseconds limit) const {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
      if (!copy_exists()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return !copy_exists();
  }

  HelperUser user_;
  std::vector<pid_t> engines_;
};

TEST_F(CredentialsWatch, GoesWhenTheLogShowsTheEngineSettled) {
  for (std::string_view line : {"2026 Initialization Sequence Completed\n",
                                "AUTH: Received control message: AUTH_FAILED\n"}) {
    SCOPED_TRACE(line);
    // The folder is prepared again each round because the previous round's watcher removed the
    // copy.
    ASSERT_TRUE(prepare_run_folder(user_, "client\n", "user\nsecret\n").ok());
    const pid_t engine = start_engine();
    forget_credentials_when_engine_settles(user_, static_cast<std::uint32_t>(engine), 10s);
    // A line that does not mark settling comes first, and the copy must survive it for 200 ms.
    append_log("TCP/UDP: Preserving recently used remote address\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(copy_exists()) << "the engine still needs its credentials";
    append_log(line);
    EXPECT_TRUE(copy_gone_within(5s));
    stop_engine(engine);
  }
}

TEST_F(CredentialsWatch, GoesWhenTheEngineExitsOrTimeRunsOut) {
  const pid_t engine = start_engine();
  forget_credentials_when_engine_settles(user_, static_cast<std::uint32_t>(engine), 10s);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(copy_exists());
  stop_engine(engine);
  EXPECT_TRUE(copy_gone_within(5s));

  ASSERT_TRUE(prepare_run_folder(user_, "client\n", "user\nsecret\n").ok());
  // The second case leaves this engine alive, so only the 300 ms limit can remove the copy.
  // TearDown kills the engine afterwards.
  forget_credentials_when_engine_settles(user_, static_cast<std::uint32_t>(start_engine()), 300ms);
  EXPECT_TRUE(copy_gone_within(5s));
}

TEST_F(CredentialsWatch, AnEarlierEnginesWatcherLeavesANewerCopy) {
  const pid_t first = start_engine();
  forget_credentials_when_engine_settles(user_, static_cast<std::uint32_t>(first), 10s);
  {
    // The newer credentials are written while the copying guard is held. The guard ends before the
    // first engine stops, so the older watcher fires only after the newer copy exists.
    const auto copying = begin_credentials_copy();
    ASSERT_TRUE(prepare_run_folder(user_, "client\n", "user\nnewer\n").ok());
  }
  stop_engine(first);
  // The 500 ms pause gives the older watcher time to act before the check.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(copy_exists()) << "the newer engine's copy was removed by the older watcher";
}

}  // namespace
}  // namespace hl
