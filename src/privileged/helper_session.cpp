#include "privileged/helper_session.h"

#include <thread>

namespace hl {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A helper that closes its channel while exiting is reported by the channel a moment before the
// system reports the process ended; this is how long the lost-helper rule waits for that report.
constexpr milliseconds kExitSettle{500};

// The outcome when the channel failed or no reply came: an ended helper is named with its exit
// code; one that still runs (or whose state is unknown) needs a fresh, approved helper.
AppError lost_helper(HelperSession& session) {
  if (session.process) {
    const auto deadline = steady_clock::now() + kExitSettle;
    for (;;) {
      if (auto message = helper_exit_message(session.process.get())) {
        return AppError::command(std::move(*message));
      }
      if (steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  return AppError::privileges_required();
}

}  // namespace

std::optional<std::string> helper_exit_message(HelperProcess* process) {
  if (process == nullptr) return std::nullopt;
  auto code = process->exit_code();
  if (!code) return std::nullopt;
  return "The elevated helper did not start (exit code " + std::to_string(*code) + ").";
}

Result<ipc::Response> send_helper_request(HelperSession& session, std::string_view program,
                                          const std::vector<std::string>& args, bool detach,
                                          milliseconds reply_timeout) {
  const std::string line = ipc::encode_request(ipc::Request{std::string(program), args, detach});
  if (!session.pipe || !session.pipe->is_open()) return AppError::privileges_required();
  if (!ipc::write_pipe_line(*session.pipe, line).ok()) return lost_helper(session);
  auto reply = ipc::read_helper_reply(*session.pipe, reply_timeout);
  if (!reply.ok()) {
    if (reply.error().kind() == ErrorKind::Cancelled) return lost_helper(session);
    return std::move(reply).error();
  }
  auto response = ipc::decode_response(*reply);
  if (!response.ok()) return AppError::io("unexpected helper reply: " + response.error().text());
  return std::move(response).value();
}

void close_helper_session(HelperSession& session, milliseconds grace, milliseconds poll) {
  if (session.pipe) {
    session.pipe->close();
    session.pipe.reset();
  }
  const auto deadline = steady_clock::now() + grace;
  if (!session.process) {
    while (steady_clock::now() < deadline)
      std::this_thread::sleep_for(poll);
    return;
  }
  for (;;) {
    if (session.process->exit_code()) return;  // ended: the process stays for its exit code
    if (steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(poll);
  }
  session.process->terminate();
  session.process.reset();
}

void drop_helper_session(HelperSession& session, milliseconds grace, milliseconds poll) {
  close_helper_session(session, grace, poll);
  if (session.process) {
    session.process->terminate();
    session.process.reset();
  }
}

}  // namespace hl
