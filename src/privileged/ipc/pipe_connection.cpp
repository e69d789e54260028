/*
 * The connection keeps its unconsumed bytes in its own buffer, so a read that took part of the
 * next line returns that line on the next call. Moves carry the buffer with the handle and leave
 * the source closed and empty.
 */
#include "privileged/ipc/pipe_connection.h"

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "privileged/ipc/pipe_io.h"

namespace hl::ipc {

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidPipeHandle)), buffer_(std::move(other.buffer_)) {
  // A moved-from string is valid but unspecified; clearing it keeps the source's buffer as empty
  // as its handle.
  other.buffer_.clear();
}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    // Closes the handle this side held first, so the assignment does not leak it.
    close();
    handle_ = std::exchange(other.handle_, kInvalidPipeHandle);
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

void PipeConnection::close() {
  if (handle_ != kInvalidPipeHandle) {
    pipe_close(handle_);
    handle_ = kInvalidPipeHandle;
  }
  buffer_.clear();
}

Status write_pipe_line(PipeConnection& connection, std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size() + 1);
  line.append(bytes);
  line.push_back('\n');
  return pipe_write_all(connection.handle(), line);
}

Result<std::optional<std::string>> read_pipe_line(PipeConnection& connection,
                                                  std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::string& buffer = connection.buffer();
  char chunk[kReadChunkBytes];
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = decode_utf8_lossy(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      return std::optional<std::string>(std::move(line));
    }
    // Checked only while no line feed is buffered; one 4096-byte chunk can take the buffer past
    // kMaxLineBytes before this fails.
    if (buffer.size() > kMaxLineBytes) return AppError::io("helper reply exceeded 1 MiB");
    const auto now = Clock::now();
    if (now >= deadline) return AppError::cancelled();
    // Round up so that a wait never ends just before the deadline and spins.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    HL_TRY(const bool readable, pipe_wait_readable(connection.handle(), remaining));
    if (!readable) continue;
    HL_TRY(const auto got, pipe_read_some(connection.handle(), chunk, sizeof chunk));
    // Readable, yet nothing was waiting: loop, and the deadline check ends the wait.
    if (!got) continue;
    if (*got == 0) return std::optional<std::string>();
    buffer.append(chunk, *got);
  }
}

Result<std::string> read_helper_reply(PipeConnection& connection,
                                      std::chrono::milliseconds timeout) {
  HL_TRY(auto line, read_pipe_line(connection, timeout));
  if (!line) return AppError::cancelled();
  return std::move(*line);
}

}  // namespace hl::ipc
