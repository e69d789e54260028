// The elevation prompt lets an ordinary user run the application as root with the helper switch
// first. Through the real pkexec and polkit: anything but the helper's exact arguments is refused
// before anything starts, so the whole application never runs as root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/helper_args.h"
#include "support/elevation.h"
#include "support/hang_guard.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

TEST(ElevatedStart, OnlyTheHelperRunsThroughThePrompt) {
  HL_REQUIRE_ELEVATION(elevation);
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"-"},
      {"-", ""},
      {"-", "", "harrowlyne-00000000000000000000000000000000", "--automation"},
  };
  for (const auto& rest : rows) {
    SCOPED_TRACE(rest.size());
    std::vector<std::string> argv = {"/usr/bin/pkexec", elevation.exe.string(),
                                     "--privileged-helper"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    test::UserProcess start(elevation.alice, argv);
    EXPECT_EQ(start.read_line(test::kHangGuard), std::nullopt) << "it printed something on its own";
    EXPECT_EQ(start.wait(test::kHangGuard), kHelperUsageExitCode);
    EXPECT_TRUE(test::root_processes_running(elevation.exe).empty());
  }
}

}  // namespace
}  // namespace hl
