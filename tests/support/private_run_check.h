#pragma once
// What every netns test binary relies on: it runs with a /run of its own, so the root helper's
// folder and anything else made there are never shared with another run on the same machine.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace hl::test {

inline void expect_private_run_folder() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root run gets a private /run";
  namespace fs = std::filesystem;
  const std::string name = "harrowlyne-isolation-probe-" + std::to_string(::getpid());
  const fs::path mine = fs::path("/run") / name;
  std::ofstream(mine) << "probe\n";
  ASSERT_TRUE(fs::exists(mine));
  // The machine's own /run, as the first process sees it.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::path("/proc/1/root/run") / name, ec))
      << "a file made in /run by the test shows in the machine's /run";
  fs::remove(mine, ec);
}

}  // namespace hl::test
