// The fake service as a program: it starts from the command line, prints its URL and answers a
// sign-in.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "api/client/endpoints.h"

namespace hl::api {
namespace {

#ifdef HL_FAKE_SERVICE_EXE
TEST(FakeServiceTool, StartsAndAnswersASignIn) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(HL_FAKE_SERVICE_EXE, HL_FAKE_SERVICE_EXE, "--host", "127.0.0.1", "--port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);

  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  ASSERT_EQ(line.substr(line.size() - 7), "/api/v1");
  auto client = new_api_client(line);
  ASSERT_TRUE(client.ok());
  auto signed_in = login(*client, make_login_request("demo@example.com", "demo-password"));
  EXPECT_TRUE(signed_in.ok() && std::holds_alternative<AuthData>(*signed_in));
  EXPECT_TRUE(client->token.has_value());

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace hl::api
