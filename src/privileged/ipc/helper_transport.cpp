#include "privileged/ipc/helper_transport.h"

#include <algorithm>
#include <thread>

namespace hl::ipc {

std::string format_helper_pipe_name(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(kHelperPipePrefix);
  for (const std::uint8_t b : bytes) {
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 0x0f]);
  }
  return name;
}

bool is_helper_pipe_name(std::string_view name) {
  if (!name.starts_with(kHelperPipePrefix)) return false;
  name.remove_prefix(kHelperPipePrefix.size());
  if (name.size() != 32) return false;
  for (const char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

AppError no_client_within(std::chrono::milliseconds limit) {
  return AppError::io("no app connected within " +
                      std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
                      " s");
}

Result<PipeConnection> wait_for_helper_pipe(
    std::string_view pipe_name, std::chrono::milliseconds timeout,
    const std::function<std::optional<AppError>()>& helper_ended) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Nothing tells when a named pipe comes to be: short pauses first, while a helper that has just
  // started is about to listen, then longer ones while its user is still asked for approval.
  std::chrono::milliseconds pause(5);
  for (;;) {
    bool retryable = false;
    auto connection = connect_helper_pipe(pipe_name, &retryable);
    if (connection.ok()) return connection;
    if (helper_ended) {
      if (auto ended = helper_ended()) return std::move(*ended);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!retryable || now >= deadline) return connection;
    std::this_thread::sleep_for(
        std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace hl::ipc
