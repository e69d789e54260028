// Windows command-line quoting round-tripped through a real child process, and stopping and
// watching processes.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/win32.h"
#include "platform/command_line_quoting.h"
#include "platform/process_control.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

TEST(CommandLineQuoting, EveryArgumentReachesAChildProcessUnchanged) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "with blank",
      "tab\there",
      "say \"hi\"",
      "C:\\Program Files\\Harrowlyne\\",  // a folder with a blank ends in a backslash
      "C:\\no\\blanks\\",
      "back\\\\\"slashes before a quote",
      "\\\\server\\share path",
      "--privileged-helper",
      "-",
      "\\\\.\\pipe\\harrowlyne-0123456789abcdef0123456789abcdef",
      "Zo\xC3\xAB \xE2\x82\xAC",
  };
  std::string line = "echo";
  std::string expected;
  for (const auto& arg : args) {
    line += " " + quote_windows_argument(arg);
    expected += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  const auto run = test::run_test_child(win32::wide(line));
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, expected);
}

TEST(ProcessControl, AStoppedProcessEndsAndIsNoLongerAlive) {
  DWORD pid = 0;
  const win32::Handle child = test::start_test_child(L"sleep", &pid);
  ASSERT_TRUE(child.valid());
  EXPECT_TRUE(is_process_alive(pid));
  for (const bool force : {false, true}) {
    ASSERT_TRUE(terminate_process(pid, force).ok()) << force;  // the second finds it ended
  }
  ASSERT_EQ(::WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(child.get(), &code);
  EXPECT_EQ(code, 1u);
  // Ended, though this test still holds its PID open.
  EXPECT_FALSE(is_process_alive(pid));
}

TEST(ProcessControl, PidsThatAreNoProcess) {
  const Status zero = terminate_process(0, true);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), AppError::invalid_input("0 is not a PID"));
  EXPECT_FALSE(is_process_alive(0));
  // PIDs are multiples of four: this one names no process.
  EXPECT_TRUE(terminate_process(4'294'967'295u, false).ok());
  EXPECT_FALSE(is_process_alive(4'294'967'295u));
}

}  // namespace
}  // namespace hl
