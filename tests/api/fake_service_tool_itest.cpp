// The fake service as a program: it starts from the command line, prints its URL, takes its seed
// from a file and answers a sign-in.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/client/endpoints.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace hl::api {
namespace {

#ifdef HL_FAKE_SERVICE_EXE

// Starts the tool and reads the URL it prints; stops it when destroyed.
class ToolProcess {
 public:
  // Builds an argv with the tool's path in front, forks, and in the child points stdout at the
  // pipe before exec. The parent then reads the first printed line as the URL. If pipe() fails,
  // pid_ stays -1 and url_ stays empty, so the destructor does nothing.
  explicit ToolProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    args.insert(args.begin(), HL_FAKE_SERVICE_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves the child without running the test process's
      // exit handlers.
      _exit(127);
    }
    // The parent must drop its own write end, or the read loop below could never see end-of-file
    // if the tool exits before printing a newline.
    close(out[1]);
    char c = 0;
    // Reads one byte at a time and stops at the first newline, so url_ holds only the first line
    // without its newline, and later output stays unread.
    while (read(out[0], &c, 1) == 1 && c != '\n')
      url_ += c;
    close(out[0]);
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }
  // Stops the tool; true when it ended normally with status 0.
  bool stop() {
    // A zero result needs the tool to catch SIGTERM and exit by itself; being killed by the signal
    // leaves WIFEXITED false. Clearing pid_ keeps the destructor from signalling the same pid
    // again.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

TEST(FakeServiceTool, StartsAndAnswersASignIn) {
  // Port 0 lets the tool choose a free port, so the real address is known only from the printed
  // URL.
  ToolProcess tool({"--host", "127.0.0.1", "--port", "0"});
  ASSERT_EQ(tool.url().rfind("http://127.0.0.1:", 0), 0u) << tool.url();
  ASSERT_EQ(tool.url().substr(tool.url().size() - 7), "/api/v1");
  {
    // The client lives in an inner block so it is destroyed before stop() ends the tool.
    auto client = new_api_client(tool.url());
    ASSERT_TRUE(client.ok());
    auto signed_in = login(*client, make_login_request("demo@example.com", "demo-password"));
    EXPECT_TRUE(signed_in.ok() && std::holds_alternative<AuthData>(*signed_in));
    EXPECT_TRUE(client->token.has_value());
  }
  EXPECT_TRUE(tool.stop());
}

TEST(FakeServiceTool, TakesItsSeedFromAFile) {
  test::FakeSeed seed;
  test::FakeAccount account;
  account.id = 9;
  account.email = "seeded@example.com";
  account.password = "seeded-password";
  // With two-factor on, the first sign-in must return a challenge rather than a token, which the
  // steps below rely on.
  account.two_factor = true;
  account.two_factor_code = "654321";
  seed.accounts.push_back(account);
  test::TempDir dir;
  test::write_file(dir / "seed.json", test::seed_to_json(seed));

  ToolProcess tool({"--seed", (dir / "seed.json").string()});
  auto client = new_api_client(tool.url());
  ASSERT_TRUE(client.ok()) << tool.url();
  auto first = login(*client, make_login_request("seeded@example.com", "seeded-password"));
  ASSERT_TRUE(first.ok());
  auto* challenge = std::get_if<TwoFactorChallenge>(&*first);
  ASSERT_NE(challenge, nullptr);
  auto second =
      verify_two_factor(*client, make_two_factor_request(challenge->challenge_token, "654321"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->customer.id, 9u);
  // The seeded file replaces the default accounts, so the demo sign-in that works without --seed
  // now fails.
  EXPECT_FALSE(login(*client, make_login_request("demo@example.com", "demo-password")).ok());
}

#endif

}  // namespace
}  // namespace hl::api
