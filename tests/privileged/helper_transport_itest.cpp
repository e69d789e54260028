// The client's connect before the helper has made its endpoint.
#include <gtest/gtest.h>

#include "privileged/ipc/helper_transport.h"

namespace hl::ipc {
namespace {

using namespace std::chrono_literals;

// A freshly generated name has no endpoint behind it yet, so the connect must fail with the
// error-2 text and report that a later attempt may succeed.
TEST(HelperTransport, ConnectingBeforeTheEndpointExistsIsRetryable) {
  bool retryable = false;
  auto connection = connect_helper_pipe(new_helper_pipe_name(), &retryable);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(), AppError::io("could not reach the helper (error 2)"));
  EXPECT_TRUE(retryable);
}

// The flag starts true, so the test shows that a name failing the pattern check clears it, and no
// connect is tried.
TEST(HelperTransport, NamesOutsideThePatternAreNeverConnected) {
  bool retryable = true;
  auto connection = connect_helper_pipe("../../tmp/x", &retryable);
  ASSERT_FALSE(connection.ok());
  EXPECT_FALSE(retryable);
}

TEST(HelperTransport, WaitEndsEarlyWhenTheHelperHasEnded) {
  int asked = 0;
  // The callback is polled during the wait and reports an error only on its third call; the wait
  // must return that error at once instead of running out its 10 s.
  auto connection =
      wait_for_helper_pipe(new_helper_pipe_name(), 10s, [&]() -> std::optional<AppError> {
        if (++asked < 3) return std::nullopt;
        return AppError::command("The elevated helper did not start (exit code 1).");
      });
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(),
            AppError::command("The elevated helper did not start (exit code 1)."));
  // Exactly three calls show the callback is not polled again once it has returned an error.
  EXPECT_EQ(asked, 3);
}

TEST(HelperTransport, WaitGivesUpAfterItsTimeOut) {
  // With no callback, the wait retries until 250 ms have passed and then returns the last connect
  // error.
  auto connection = wait_for_helper_pipe(new_helper_pipe_name(), 250ms);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(), AppError::io("could not reach the helper (error 2)"));
}

}  // namespace
}  // namespace hl::ipc
