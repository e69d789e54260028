// The real helper: harrowlyne.exe in helper mode, started through ShellExecuteExW ("runas") or
// directly, answering over its named pipe, refusing a client that did not start it, and ending
// when its client leaves.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/windows/win32.h"
#include "privileged/helper_launch.h"
#include "privileged/helper_session.h"
#include "privileged/ipc/helper_transport.h"
#include "support/windows/test_child.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

class RealHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(L"HARROWLYNE_HELPER_EXE",
                              test::build_program(L"harrowlyne.exe").c_str());
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"HARROWLYNE_HELPER_EXE", nullptr); }

  static HelperLaunchConfig launch(bool elevated) {
    HelperLaunchConfig config;
    config.is_elevated = [elevated] { return elevated; };
    config.pipe_timeout = 20s;
    config.first_ping_timeout = 20s;
    return config;
  }

  static ipc::Response ask(HelperSession& session, const std::string& program,
                           const std::vector<std::string>& args) {
    auto reply = send_helper_request(session, program, args, false, 20s);
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : debug_app_error(reply.error()));
    return reply.ok() ? *reply : ipc::Response{};
  }
};

TEST_F(RealHelper, AnswersOverItsPipeAndEndsWhenTheClientLeaves) {
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "started directly" : "started through runas");
    auto started = start_helper(launch(elevated));
    ASSERT_TRUE(started.ok()) << debug_app_error(started.error());
    HelperSession session = std::move(started).value();

    EXPECT_EQ(ask(session, "__ping", {"ignored"}), (ipc::Response{0, "pong\n", ""}));
    EXPECT_EQ(ask(session, "__kill", {"1", "0"}),
              (ipc::Response{126, "", "__kill request refused: refusing to signal PID 1"}));
    EXPECT_EQ(ask(session, "cmd", {"/c", "whoami"}),
              (ipc::Response{126, "", "cmd is not permitted"}));
    // Started with "-": no working folder, so every engine request is refused.
    EXPECT_EQ(
        ask(session, "openvpn", {"--config", "C:\\x\\openvpn.conf"}),
        (ipc::Response{126, "", "openvpn request refused: no configuration directory is set"}));
    ASSERT_TRUE(session.process);

    // Closing the pipe ends the helper with code 0, well inside the grace period.
    const auto before = std::chrono::steady_clock::now();
    close_helper_session(session);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    ASSERT_TRUE(session.process);
    EXPECT_EQ(session.process->exit_code(), 0);
  }
}

TEST_F(RealHelper, AMalformedLineIsAnsweredAndServingGoesOn) {
  auto started = start_helper(launch(true));
  ASSERT_TRUE(started.ok()) << debug_app_error(started.error());
  HelperSession session = std::move(started).value();
  ASSERT_TRUE(ipc::write_pipe_line(*session.pipe, "   ").ok());  // no reply to a blank line
  ASSERT_TRUE(ipc::write_pipe_line(*session.pipe, "{\"program\":\"__ping\"}").ok());
  auto line = ipc::read_helper_reply(*session.pipe, 20s);
  ASSERT_TRUE(line.ok());
  const auto reply = ipc::decode_response(*line);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->code, 125);
  EXPECT_TRUE(reply->err.starts_with("malformed request: ")) << reply->err;
  EXPECT_EQ(ask(session, "__ping", {}).out, "pong\n");
  drop_helper_session(session);
}

// The helper started directly by this test (so this process is its client), its error output
// kept until it ends.
class DirectHelper {
 public:
  DirectHelper() : name_(ipc::new_helper_pipe_name()) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return;
    errors_ = win32::Handle(read_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    process_ = test::start_program(test::build_program(L"harrowlyne.exe"),
                                   L"--privileged-helper - \"\" " + win32::wide(name_), nullptr,
                                   write_end);
    ::CloseHandle(write_end);
  }
  const std::string& name() const { return name_; }
  bool started() const { return process_.valid(); }
  // The exit code once it has ended within `limit`; none while it still runs.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 99;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  // Everything it wrote to its error output; call once it has ended.
  std::string said() {
    std::string text;
    char chunk[1024];
    DWORD got = 0;
    while (::ReadFile(errors_.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
      text.append(chunk, got);
    return text;
  }
  ~DirectHelper() {
    if (process_.valid() && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
      ::TerminateProcess(process_.get(), 1);
  }

 private:
  std::string name_;
  win32::Handle errors_;
  win32::Handle process_;
};

TEST_F(RealHelper, AClientThatDidNotStartItIsRefusedAndTheRealOneServed) {
  DirectHelper helper;
  ASSERT_TRUE(helper.started());

  // Another process of the same user connects first: the helper drops it.
  const auto intruder = test::run_test_child(L"pipe-client " + win32::wide(helper.name()) +
                                             L" {\"program\":\"__ping\",\"args\":[]}");
  EXPECT_EQ(intruder.output, "reply:");

  auto connection = ipc::wait_for_helper_pipe(helper.name(), 10s);
  ASSERT_TRUE(connection.ok()) << connection.error().text();
  HelperSession session;
  session.pipe = std::move(connection).value();
  EXPECT_EQ(ask(session, "__ping", {}).out, "pong\n");
  session.pipe->close();
  EXPECT_EQ(helper.wait_exit(10s), 0u);
  EXPECT_EQ(helper.said(), "harrowlyne helper refused a client that did not start it\n");
}

TEST_F(RealHelper, HelperWithoutAClientEndsAfterItsArrivalLimit) {
  DirectHelper helper;
  ASSERT_TRUE(helper.started());
  EXPECT_EQ(helper.wait_exit(ipc::kHelperArrivalLimit + 10s), 1u);
  EXPECT_EQ(
      helper.said(),
      "harrowlyne helper could not accept the app: I/O error: no app connected within 10 s\n");
  // Its endpoint went with it.
  EXPECT_FALSE(ipc::connect_helper_pipe(helper.name()).ok());
}

}  // namespace
}  // namespace hl
