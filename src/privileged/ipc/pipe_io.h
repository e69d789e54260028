#pragma once
// The system calls under the line framing, one backend per platform.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "privileged/ipc/pipe_connection.h"

namespace hl::ipc {

// True when bytes (or the end of the stream) can be read now, false when `timeout` passed first.
// Failures are `io` "pipe read failed (error N)".
Result<bool> pipe_wait_readable(PipeHandle handle, std::chrono::milliseconds timeout);

// Reads what is waiting, at most `max` bytes, without blocking. Zero bytes means the other side has
// closed (a reset connection counts as closed); none means nothing was waiting after all. Failures
// are `io` "pipe read failed (error N)".
Result<std::optional<std::size_t>> pipe_read_some(PipeHandle handle, char* buffer, std::size_t max);

// Writes every byte. Failures are `io` "could not reach the helper (error N)".
Status pipe_write_all(PipeHandle handle, std::string_view bytes);

void pipe_close(PipeHandle handle);

}  // namespace hl::ipc
