// The engine control's Windows forms: the log watch on its folder's change notification and the
// option probe on the helper's waited run, with the tests' stand-in engine.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "privileged/engine_host.h"
#include "services/openvpn/log_watch.h"
#include "services/openvpn/option_probe.h"
#include "support/temp_dir.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

TEST(WindowsLogWatch, AWriteToTheLogEndsTheWait) {
  test::TempDir dir;
  const auto log = dir / "openvpn.log";
  test::write_file(log, "");
  const auto changes = watch_log_changes(log);
  ASSERT_NE(changes, nullptr);
  EXPECT_FALSE(changes->wait(50ms));  // nothing was written since the watch began
  std::thread writer([&] {
    std::ofstream out(log, std::ios::app);
    out << "2026-12-14 22:34:45 Initialization Sequence Completed\n";
  });
  EXPECT_TRUE(changes->wait(60s));  // a hang guard only
  writer.join();
  // A folder that is not there cannot be watched: the caller sleeps its pauses out.
  EXPECT_EQ(watch_log_changes(dir / "none" / "openvpn.log"), nullptr);
}

TEST(WindowsOptionProbe, TheEnginesHelpIsReadAndAMissingEngineKnowsNothing) {
  const std::filesystem::path engine = test::build_program(L"hl_standin_engine.exe");
  // The run the probe makes, first asked for directly: the probe keeps only whether it worked, and
  // a start that fails must say why.
  const auto run = run_engine_waited(engine, {"--help"}, engine.parent_path(), std::nullopt,
                                     kOptionProbeTimeout);
  ASSERT_TRUE(run.ok()) << run.error().text();
  ASSERT_EQ(run->wait_failure, std::nullopt);
  const auto help = run_engine_help(engine);
  ASSERT_TRUE(help.has_value());
  EXPECT_TRUE(help_mentions_option(*help, "data-ciphers")) << *help;
  EXPECT_TRUE(help_mentions_option(*help, "pull-filter")) << *help;
  test::TempDir dir;
  EXPECT_EQ(run_engine_help(dir / "openvpn.exe"), std::nullopt);
}

}  // namespace
}  // namespace hl
