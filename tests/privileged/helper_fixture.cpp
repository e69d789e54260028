/*
 * Runs the real helper as a child process, either directly or inside new mount and network
 * namespaces through unshare and a shell snippet. Its standard output and error are connected to
 * pipes. A test reads the endpoint name the helper prints, connects to it, exchanges request
 * lines, then finishes. The destructor closes the connection, waits for the helper or kills and
 * reaps it, and removes the endpoint a killed helper leaves behind. Once the child is reaped, its
 * exit code is kept, so later waits return it at once.
 */
#include <gtest/gtest.h>
// (gtest first: the fixture header uses AssertionResult)
#include "helper_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "privileged/ipc/helper_transport.h"
#include "support/elevation.h"
#include "support/exec_image.h"

namespace hl::test {

using namespace std::chrono_literals;

// Returns the first need that is not met. The last check actually creates the namespaces, because
// the earlier checks do not show whether that is allowed.
std::optional<std::string> missing_privileges() {
  if (::geteuid() != 0) return "needs root (the helper runs elevated)";
  if (::access("/dev/net/tun", F_OK) != 0) return "needs /dev/net/tun";
  if (::access("/usr/bin/unshare", X_OK) != 0) return "needs unshare (util-linux)";
  if (run_shell("unshare --mount --net true") != 0) return "needs permission to make namespaces";
  return std::nullopt;
}

// The path is resolved once per process. It falls back to the build's path when no staged copy
// with that file name exists.
const std::string& helper_under_test() {
  static const std::string path =
      staged_program(std::filesystem::path(HL_HELPER_UNDER_TEST).filename().string())
          .value_or(HL_HELPER_UNDER_TEST)
          .string();
  return path;
}

// Standard error is merged into the output. The result is -1 when popen fails or the command did
// not exit normally, for example when a signal killed it.
int run_shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
    text.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HelperUnderTest::HelperUnderTest(Options options) {
  // The pipes are close-on-exec, so the helper keeps only the copies that dup2 puts on descriptors
  // 1 and 2.
  int err[2];
  int out[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> args;
  if (options.private_namespaces) {
    // The snippet runs in the shell first. Then exec "$0" "$@" replaces the shell with the helper:
    // $0 is the helper's path, and $@ is the folder, "" and the endpoint.
    args = {"/usr/bin/unshare",
            "--mount",
            "--net",
            "--",
            "/bin/sh",
            "-c",
            options.setup + "\nexec \"$0\" \"$@\"",
            helper_under_test(),
            options.folder,
            "",
            options.endpoint};
    // unshare stays as the helper's parent, in place of exec-ing the shell.
    if (options.parent_of_its_own) args.insert(args.begin() + 1, "--fork");
  } else {
    args = {helper_under_test(), options.folder, "", options.endpoint};
  }
  const ExecImage image(std::move(args), with_settings(own_environment(), options.env));
  pid_ = ::fork();
  // If execve fails, the child exits with 111, which wait_exit then reports as the helper's code.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(image.path(), image.argv(), image.envp());
    ::_exit(111);
  }
  ::close(err[1]);
  ::close(out[1]);
  // The write ends are closed here, so these read ends see end-of-file once the child and every
  // process sharing its pipes have exited.
  stderr_fd_ = err[0];
  stdout_fd_ = out[0];
}

HelperUnderTest::~HelperUnderTest() {
  connection_.close();
  if (pid_ > 0 && !reaped_) {
    // The helper gets 3 s to end after its connection closes. Otherwise it is killed and reaped so
    // that no zombie remains.
    if (!wait_exit(3s)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // A killed helper cannot remove its endpoint.
      if (!name_.empty()) ::unlink(("/run/harrowlyne/" + name_).c_str());
    }
  }
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool HelperUnderTest::wait_for_endpoint() {
  // The name is cached, so connect can call this function again after a test already has.
  if (!name_.empty()) return true;
  // The helper tells its endpoint on its standard output once the endpoint is there.
  std::string told;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (stdout_fd_ >= 0 && told.find('\n') == std::string::npos) {
    // The time left is recomputed on each pass and rounded up, so under 1 ms left still polls for
    // 1 ms rather than 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[64];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    // End-of-file here means the helper closed its output without printing a name.
    if (n <= 0) return false;
    told.append(chunk, static_cast<std::size_t>(n));
  }
  // Only the text before the first newline is kept as the name.
  told.resize(told.find('\n'));
  if (!ipc::is_helper_pipe_name(told)) return false;
  name_ = told;
  return true;
}

::testing::AssertionResult HelperUnderTest::connect() {
  if (!wait_for_endpoint()) {
    return ::testing::AssertionFailure()
           << "the helper told no endpoint; it said: " << error_output();
  }
  // The callback ends the wait early, with the helper's exit code, once the helper has exited.
  auto connection = ipc::wait_for_helper_pipe(name_, 10s, [this]() -> std::optional<AppError> {
    if (wait_exit(0ms)) return AppError::command("helper ended with " + std::to_string(exit_code_));
    return std::nullopt;
  });
  if (!connection.ok()) {
    return ::testing::AssertionFailure() << "could not connect: " << connection.error().text()
                                         << "; helper said: " << error_output();
  }
  connection_ = std::move(*connection);
  return ::testing::AssertionSuccess();
}

ipc::Response HelperUnderTest::send_line(const std::string& line) {
  // Code 9999 lies outside the exit-code range, so a failed exchange cannot look like a reply from
  // the helper.
  if (!ipc::write_pipe_line(connection_, line).ok()) return {9999, "", "write failed"};
  auto reply = ipc::read_helper_reply(connection_, 30s);
  if (!reply.ok()) return {9999, "", "no reply: " + debug_app_error(reply.error())};
  auto decoded = ipc::decode_response(*reply);
  if (!decoded.ok()) return {9999, "", "bad reply: " + *reply};
  return *decoded;
}

// Polls without blocking every 5 ms until the deadline; a timeout of 0 checks once. A helper ended
// by a signal gets 128 plus the signal number, so SIGKILL gives 137.
std::optional<int> HelperUnderTest::wait_exit(std::chrono::milliseconds timeout) {
  if (reaped_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

int HelperUnderTest::finish(std::chrono::milliseconds timeout) {
  // The connection is closed first so the helper sees its client leave and can end by itself.
  connection_.close();
  return wait_exit(timeout).value_or(-1);
}

// Reads without blocking until nothing is pending. Because reading takes the text out of the pipe,
// the text is kept, and each call returns everything the helper has written so far.
std::string HelperUnderTest::error_output() {
  if (stderr_fd_ >= 0) {
    char chunk[4096];
    for (;;) {
      pollfd entry{stderr_fd_, POLLIN, 0};
      if (::poll(&entry, 1, 0) <= 0) break;
      const ssize_t n = ::read(stderr_fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      stderr_text_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  return stderr_text_;
}

}  // namespace hl::test
