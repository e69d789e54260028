// The helper's named pipe: its name, the line framing over a real pipe, one client at a time, and
// the end of the stream when the other side goes.

#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <thread>

#include "privileged/ipc/helper_transport.h"
#include "privileged/ipc/pipe_connection.h"

namespace hl::ipc {
namespace {

using namespace std::chrono_literals;

std::string line_of(const Result<std::optional<std::string>>& result) {
  if (!result.ok()) return "error:" + debug_app_error(result.error());
  return result.value() ? *result.value() : "<end>";
}

// The helper's endpoint and the client's end of one connection.
struct Connected {
  Connected() : name(new_helper_pipe_name()) {
    auto made = new_helper_endpoint(name);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text());
    endpoint = std::move(made).value();
    auto accepted = std::async(std::launch::async,
                               [&] { return endpoint->accept_client(kHelperArrivalLimit); });
    auto connected = wait_for_helper_pipe(name, 5s);
    EXPECT_TRUE(connected.ok()) << (connected.ok() ? "" : connected.error().text());
    client = std::move(connected).value();
    auto server_end = accepted.get();
    EXPECT_TRUE(server_end.ok());
    helper = std::move(server_end).value();
  }

  // Writes raw bytes from the client's end (no line feed added).
  void send(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(client.handle(), bytes.data(), static_cast<DWORD>(bytes.size()),
                            &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  std::string name;
  std::unique_ptr<HelperEndpoint> endpoint;
  PipeConnection client;
  PipeConnection helper;
};

TEST(HelperPipe, NamesAreFreshAndOfTheFixedForm) {
  const std::string a = new_helper_pipe_name();
  const std::string b = new_helper_pipe_name();
  EXPECT_NE(a, b);
  for (const auto& name : {a, b}) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\\\\\.\\pipe\\harrowlyne-[0-9a-f]{32})")))
        << name;
    EXPECT_TRUE(is_helper_pipe_name(name));
  }
  EXPECT_FALSE(is_helper_pipe_name("harrowlyne-0123456789abcdef0123456789abcdef"));
}

TEST(HelperPipe, LinesAreFramedWhateverTheChunks) {
  Connected pipe;
  // Two lines in one write: the second comes from the buffer, without reading the pipe again.
  pipe.send("{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 2s)), "{\"a\":1}");
  EXPECT_EQ(pipe.helper.buffer(), "{\"b\":2}\n");
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 0ms)), "{\"b\":2}");
  // Nothing buffered and no time: cancelled.
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 0ms)), "error:Cancelled");
  // A line in pieces, ended by a carriage return and a line feed (the return stays).
  std::thread writer([&] {
    pipe.send("{\"c\":");
    std::this_thread::sleep_for(50ms);
    pipe.send("3}\r\n");
  });
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 2s)), "{\"c\":3}\r");
  writer.join();
  // Bytes that are not UTF-8 arrive replaced.
  pipe.send(
      "a\xFF"
      "b\n");
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 2s)),
            "a\xEF\xBF\xBD"
            "b");
  // A whole line written by the framing's own writer.
  ASSERT_TRUE(write_pipe_line(pipe.helper, "{\"code\":0}").ok());
  EXPECT_EQ(line_of(read_pipe_line(pipe.client, 2s)), "{\"code\":0}");
}

TEST(HelperPipe, APartialLineThenTheOtherSideGoingIsTheEndOfTheStream) {
  Connected pipe;
  pipe.send("{\"half\":");
  pipe.client.close();
  EXPECT_EQ(line_of(read_pipe_line(pipe.helper, 2s)), "<end>");
  // The client sees a helper that went as cancelled, and a write to it fails.
  Connected other;
  other.helper.close();
  auto reply = read_helper_reply(other.client, 2s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), AppError::cancelled());
  const Status write = write_pipe_line(other.client, "{}");
  ASSERT_FALSE(write.ok());
  EXPECT_TRUE(write.error().text().starts_with("could not reach the helper (error "))
      << write.error().text();
}

TEST(HelperPipe, MoreThanOneMebibyteWithoutALineFeedIsRefused) {
  Connected pipe;
  std::thread writer([&] { pipe.send(std::string(kMaxLineBytes + 1, 'x')); });
  Result<std::optional<std::string>> result = AppError::cancelled();
  do {
    result = read_pipe_line(pipe.helper, 5s);
  } while (!result.ok() && result.error().kind() == ErrorKind::Cancelled);
  writer.join();
  EXPECT_EQ(line_of(result), "error:Io(\"helper reply exceeded 1 MiB\")");
  EXPECT_EQ(pipe.helper.buffer().size(), kMaxLineBytes + 1);  // the bytes stay
}

TEST(HelperPipe, OneClientAtATimeAndNoneBeforeThePipeExists) {
  const std::string missing = new_helper_pipe_name();
  bool retryable = false;
  auto early = connect_helper_pipe(missing, &retryable);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(), "could not reach the helper (error 2)");
  EXPECT_TRUE(retryable);

  Connected pipe;
  auto second = connect_helper_pipe(pipe.name, &retryable);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "could not reach the helper (error 231)");
  EXPECT_TRUE(retryable);
  // Waiting for a busy pipe gives up at its deadline with the last failure.
  auto waited = wait_for_helper_pipe(pipe.name, 300ms);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().text(), "could not reach the helper (error 231)");
}

TEST(HelperPipe, AClientInTheHelpersOwnProcessDidNotStartIt) {
  // Same user, but not the process that started this one: refused.
  Connected pipe;
  EXPECT_FALSE(pipe.endpoint->client_is_same_user(pipe.helper));
}

}  // namespace
}  // namespace hl::ipc
