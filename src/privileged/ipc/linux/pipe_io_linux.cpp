/*
 * Linux backend under the line framing: poll waits, and reads and writes try the socket calls
 * first, falling back to plain read and write when the handle is not a socket. The wait and the
 * non-blocking read work as a pair, so a wake-up with nothing to take costs the caller only
 * another loop.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "privileged/ipc/pipe_io.h"

namespace hl::ipc {
namespace {

AppError read_failed(int error) {
  return AppError::io("pipe read failed (error " + std::to_string(error) + ")");
}

}  // namespace

Result<bool> pipe_wait_readable(PipeHandle handle, std::chrono::milliseconds timeout) {
  pollfd entry{handle, POLLIN, 0};
  // poll takes an int, so a time-out of 3,000,000,000 ms is clamped to INT_MAX; a negative one
  // becomes 0 below, so poll never waits without end.
  const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
  for (;;) {
    const int n = ::poll(&entry, 1, ms < 0 ? 0 : ms);
    if (n < 0 && errno == EINTR) return false;  // the caller re-checks its deadline
    if (n < 0) return read_failed(errno);
    if (n == 0) return false;
    if (entry.revents & POLLNVAL) return read_failed(EBADF);
    return true;  // data, hang-up or an error: the read tells which
  }
}

Result<std::optional<std::size_t>> pipe_read_some(PipeHandle handle, char* buffer,
                                                  std::size_t max) {
  using Got = std::optional<std::size_t>;
  for (;;) {
    ssize_t n = ::recv(handle, buffer, max, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::read(handle, buffer, max);  // a plain pipe
    if (n >= 0) return Got(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Got();
    // A peer that closed with our bytes unread resets the connection: that is its end, too.
    if (errno == ECONNRESET) return Got(0);
    return read_failed(errno);
  }
}

Status pipe_write_all(PipeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that ends the
    // process; a short send loops on the rest.
    ssize_t n = ::send(handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io("could not reach the helper (error " + std::to_string(errno) + ")");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void pipe_close(PipeHandle handle) {
  ::close(handle);
}

}  // namespace hl::ipc
