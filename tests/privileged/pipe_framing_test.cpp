// The line framing over a real socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "privileged/ipc/pipe_connection.h"

namespace hl::ipc {
namespace {

using namespace std::chrono_literals;

// One end is the PipeConnection under test; the test writes raw bytes into the other end and can
// close it to act as a peer that has gone away.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    reader = PipeConnection(fds[0]);
    writer_fd = fds[1];
  }
  ~SocketPair() { close_writer(); }
  // The loop covers short writes; ASSERT_GT returns from send on a failed or zero-byte write
  // instead of spinning.
  void send(const std::string& bytes) {
    std::string_view rest(bytes);
    while (!rest.empty()) {
      const ssize_t n = ::write(writer_fd, rest.data(), rest.size());
      ASSERT_GT(n, 0);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Resetting to -1 lets the destructor call this again without closing the descriptor twice.
  void close_writer() {
    if (writer_fd >= 0) ::close(writer_fd);
    writer_fd = -1;
  }
  PipeConnection reader;
  int writer_fd = -1;
};

// Folds the three outcomes into one string, with errors prefixed and nullopt as "<end>", so each
// test compares a single value.
std::string line_of(const Result<std::optional<std::string>>& result) {
  if (!result.ok()) return "error:" + debug_app_error(result.error());
  return result.value() ? *result.value() : "<end>";
}

TEST(PipeFraming, TwoLinesInOneChunkAreReturnedOneAfterTheOther) {
  SocketPair pair;
  pair.send("{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(line_of(read_pipe_line(pair.reader, 1s)), "{\"a\":1}");
  pair.close_writer();  // the second line must come from the buffer, not the socket
  EXPECT_EQ(pair.reader.buffer(), "{\"b\":2}\n");
  // A zero time-out still returns a line that is already complete in the buffer.
  EXPECT_EQ(line_of(read_pipe_line(pair.reader, 0ms)), "{\"b\":2}");
  EXPECT_EQ(line_of(read_pipe_line(pair.reader, 1s)), "<end>");
}

TEST(PipeFraming, ExactlyOneMebibyteWithoutLineFeedIsStillWaitedFor) {
  SocketPair pair;
  // The send runs on its own thread, since a mebibyte may not fit in the socket's buffer and the
  // write would block until this thread reads.
  std::thread writer([&] { pair.send(std::string(kMaxLineBytes, 'x')); });
  // Keep reading until everything has arrived: only the time-out may end each wait.
  Result<std::optional<std::string>> result = AppError::cancelled();
  // A buffer of exactly kMaxLineBytes with no line feed is not yet over the cap, so each read may
  // only time out as Cancelled.
  while (pair.reader.buffer().size() < kMaxLineBytes) {
    result = read_pipe_line(pair.reader, 50ms);
    ASSERT_FALSE(result.ok());
    ASSERT_EQ(result.error().kind(), ErrorKind::Cancelled);
  }
  writer.join();
  result = read_pipe_line(pair.reader, 20ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  // One more byte without a line feed is too much; the bytes stay buffered.
  pair.send("y");
  // At kMaxLineBytes + 1 bytes with no line feed the read fails with an I/O error, and nothing is
  // discarded from the buffer.
  result = read_pipe_line(pair.reader, 1s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::io("helper reply exceeded 1 MiB"));
  EXPECT_EQ(pair.reader.buffer().size(), kMaxLineBytes + 1);
}

TEST(PipeFraming, LineFeedArrivingWithTheChunkThatPassesTheCapReturnsTheWholeLine) {
  SocketPair pair;
  std::string line(kMaxLineBytes + 100, 'z');
  std::thread writer([&] { pair.send(line + "\n"); });
  // The line is 100 bytes past the cap, but its line feed arrives with it, so the test expects the
  // whole line rather than the size error.
  auto result = read_pipe_line(pair.reader, 5s);
  writer.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()->size(), line.size());
}

TEST(PipeFraming, LinesAndEndsOfStream) {
  struct Case {
    const char* name;
    std::string sent;
    bool close;
    std::string expected;
  };
  // The invalid byte 0xFF is replaced by EF BF BD, the UTF-8 bytes of U+FFFD. A partial line
  // before close gives end of stream, not an error.
  const Case cases[] = {
      {"carriage return stays in the line", "{\"x\":1}\r\n", false, "{\"x\":1}\r"},
      {"partial line at close is end of stream", "{\"x\":", true, "<end>"},
      {"empty line", "\n", false, ""},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b\n",
       false,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.send(c.sent);
    if (c.close) pair.close_writer();
    EXPECT_EQ(line_of(read_pipe_line(pair.reader, 1s)), c.expected);
  }
}

TEST(PipeFraming, ZeroTimeOutFailsUnlessALineIsBuffered) {
  SocketPair pair;
  auto result = read_pipe_line(pair.reader, 0ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);

  // Setting the buffer through its mutable accessor stands in for bytes already read. The read
  // takes "ready", drops the line feed and leaves "rest".
  pair.reader.buffer() = "ready\nrest";
  EXPECT_EQ(line_of(read_pipe_line(pair.reader, 0ms)), "ready");
  EXPECT_EQ(pair.reader.buffer(), "rest");
}

TEST(PipeFraming, ClientReplyReaderTurnsEndOfStreamIntoCancelled) {
  SocketPair pair;
  pair.send("half");
  pair.close_writer();
  // Unlike read_pipe_line, which would give end of stream here, the reply reader reports an
  // unfinished reply as Cancelled.
  auto reply = read_helper_reply(pair.reader, 1s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), ErrorKind::Cancelled);
}

TEST(PipeFraming, PeerThatClosedWithUnreadDataIsEndOfStreamNotAnError) {
  SocketPair pair;
  // Data the peer never read makes the kernel reset the connection when it closes.
  ASSERT_EQ(::write(pair.reader.handle(), "unread\n", 7), 7);
  pair.close_writer();
  // The reset that follows the close is still read as end of stream, not as an I/O error.
  EXPECT_EQ(line_of(read_pipe_line(pair.reader, 1s)), "<end>");
}

TEST(PipeFraming, WriteAppendsOneLineFeedAndFailsOnAClosedPeer) {
  SocketPair pair;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection writer(fds[0]);
  PipeConnection reader(fds[1]);
  // Only the text is passed, and the reader gets it back unchanged, so the write adds exactly one
  // line feed.
  ASSERT_TRUE(write_pipe_line(writer, "{\"code\":0}").ok());
  EXPECT_EQ(line_of(read_pipe_line(reader, 1s)), "{\"code\":0}");
  reader.close();
  const Status status = write_pipe_line(writer, "more");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Io);
  // Only the prefix is checked because the error number after it is not fixed by the test.
  EXPECT_TRUE(status.error().text().starts_with("could not reach the helper (error "))
      << status.error().text();
}

}  // namespace
}  // namespace hl::ipc
