#pragma once
// One end of the helper's private channel and the line framing on it: every message is one line of
// compact JSON ended by a line feed. The framing is portable; the few system calls it needs sit in
// the platform's pipe_io backend.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace hl::ipc {

// The most bytes a reader buffers while no line feed has arrived (requests and replies alike).
inline constexpr std::size_t kMaxLineBytes = 1048576;
// The largest single read from the channel.
inline constexpr std::size_t kReadChunkBytes = 4096;

#ifdef _WIN32
using PipeHandle = void*;
inline const PipeHandle kInvalidPipeHandle = nullptr;
#else
using PipeHandle = int;
inline constexpr PipeHandle kInvalidPipeHandle = -1;
#endif

// Owns the handle (closed on destruction) and the bytes received but not yet consumed as a line.
// Moved, never shared.
class PipeConnection {
 public:
  PipeConnection() = default;
  explicit PipeConnection(PipeHandle handle) : handle_(handle) {}
  ~PipeConnection() { close(); }
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  PipeHandle handle() const { return handle_; }
  bool is_open() const { return handle_ != kInvalidPipeHandle; }
  std::string& buffer() { return buffer_; }
  const std::string& buffer() const { return buffer_; }
  // Closes the handle and discards the buffer; the other side sees the end of the stream.
  void close();

 private:
  PipeHandle handle_ = kInvalidPipeHandle;
  std::string buffer_;
};

// Writes `bytes` and one line feed, all of it or an `io` error "could not reach the helper (error
// N)".
Status write_pipe_line(PipeConnection& connection, std::string_view bytes);

// The next line without its line feed, decoded as UTF-8 with invalid sequences replaced by U+FFFD
// (a carriage return before the line feed stays). None at the end of the stream, also when a
// partial line is buffered. Fails with `cancelled` when the time-out passes without a complete
// line (a line already buffered is returned even with a zero time-out), with `io` "helper reply
// exceeded 1 MiB" when more than kMaxLineBytes arrive without a line feed (the bytes stay
// buffered), and with `io` "pipe read failed (error N)" on any other read failure.
Result<std::optional<std::string>> read_pipe_line(PipeConnection& connection,
                                                  std::chrono::milliseconds timeout);

// read_pipe_line for the client: the end of the stream becomes `cancelled`.
Result<std::string> read_helper_reply(PipeConnection& connection,
                                      std::chrono::milliseconds timeout);

}  // namespace hl::ipc
