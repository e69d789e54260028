#pragma once
// The client's link to its running elevated helper: the connected channel and the helper process,
// and what is done with them: one request and its reply, and the end of the link. A session is
// owned by one holder (the helper slot of privileged_requests.h, or start_helper until it hands it
// over) and ended exactly once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "privileged/ipc/pipe_connection.h"
#include "privileged/ipc/wire.h"

namespace hl {

// The helper process as the client sees it (Linux: a child process, the elevation program having
// replaced itself with the helper).
class HelperProcess {
 public:
  virtual ~HelperProcess() = default;
  // The exit code once the process has ended (128 + the signal number when a signal ended it, -1
  // when the code cannot be read); none while it runs. Never blocks.
  virtual std::optional<int> exit_code() = 0;
  // False while the elevation prompt is still open (the helper itself has not started yet).
  virtual bool past_prompt() = 0;
  // Ends the process at once. Without effect on a process that has ended, or one this client may
  // not signal (a root helper of an unprivileged client ends by itself once its channel closes).
  virtual void terminate() = 0;
};

struct HelperSession {
  // Present from the connect until the session is closed.
  std::optional<ipc::PipeConnection> pipe;
  // Present when the launch returned a process; used to learn whether and how the helper ended.
  std::unique_ptr<HelperProcess> process;
};

// "The elevated helper did not start (exit code N)." once the helper has ended; none while it runs
// or without a process.
std::optional<std::string> helper_exit_message(HelperProcess* process);

// Sends one request and reads its reply. Failures: `privileges_required` without a channel, or when
// the channel is lost or no reply comes in time while the helper still runs (or its state is
// unknown); `command_failed` with helper_exit_message's text when the helper has ended; `io` for a
// read failure or a reply that is not a Response ("unexpected helper reply: ...").
Result<ipc::Response> send_helper_request(HelperSession& session, std::string_view program,
                                          const std::vector<std::string>& args, bool detach,
                                          std::chrono::milliseconds reply_timeout);

// Closes the channel (the helper sees the end of the stream and returns), then gives the helper
// `grace` to end, checked every `poll`; a helper still running then is terminated. Without a
// process the whole grace period is waited.
void close_helper_session(HelperSession& session,
                          std::chrono::milliseconds grace = std::chrono::seconds(2),
                          std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// close_helper_session, then terminates and forgets a process still held.
void drop_helper_session(HelperSession& session,
                         std::chrono::milliseconds grace = std::chrono::seconds(2),
                         std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace hl
