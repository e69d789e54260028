#pragma once
// Runs the real helper process for a test: as a child of the test process (the helper serves only
// the process that started it), inside fresh mount and network namespaces so that device and engine
// changes stay private, with an optional shell snippet run in the namespaces first (to swap the
// engine for a stand-in, or plant a stale link).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "privileged/ipc/pipe_connection.h"
#include "privileged/ipc/wire.h"
#include "support/hang_guard.h"

namespace hl::test {

// Why the tests of this folder cannot run here, or none.
std::optional<std::string> missing_privileges();

// The helper under test: the run's staged copy, which the tests' other users reach wherever the
// checkout lies, else (run outside scripts/netns-vpn) the build's own.
const std::string& helper_under_test();

class HelperUnderTest {
 public:
  struct Options {
    std::string folder = "-";
    std::string setup;             // shell commands run in the namespaces before the helper
    std::vector<std::string> env;  // "NAME=value" added to the helper's environment
    std::string endpoint = "-";    // the helper's endpoint argument
    bool private_namespaces = true;
    // The helper's parent is a process between it and the test (pid()), not the test itself.
    bool parent_of_its_own = false;
  };
  explicit HelperUnderTest(Options options);
  ~HelperUnderTest();
  HelperUnderTest(const HelperUnderTest&) = delete;
  HelperUnderTest& operator=(const HelperUnderTest&) = delete;

  // The endpoint's name, once the helper has told it (wait_for_endpoint).
  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  // Waits until the helper has told its endpoint's name on its standard output.
  bool wait_for_endpoint();
  // Connects this process as the helper's client.
  ::testing::AssertionResult connect();
  ipc::PipeConnection& connection() { return connection_; }
  // One request line and its decoded reply (code 9999 with the failure in "stderr" when none came).
  ipc::Response send_line(const std::string& line);
  ipc::Response send(const ipc::Request& request) {
    return send_line(ipc::encode_request(request));
  }
  // Closes the connection and waits for the helper's exit code (-1 when it did not end in time).
  int finish(std::chrono::milliseconds timeout = kHangGuard);
  // Waits for the exit code without closing anything.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // What the helper wrote to standard error so far.
  std::string error_output();

 private:
  std::string name_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool reaped_ = false;
  int stderr_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stderr_text_;
  ipc::PipeConnection connection_;
};

// Runs a shell command, returning its exit status and output.
int run_shell(const std::string& command, std::string* output = nullptr);

}  // namespace hl::test
