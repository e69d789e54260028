#include "privileged/helper_launch.h"

#include "core/text.h"
#include "platform/elevation.h"
#include "privileged/engine_checks.h"
#include "privileged/ipc/helper_transport.h"

namespace hl {
namespace {

using std::chrono::milliseconds;

// What an ended helper (or elevator) means for the launch.
AppError ended_before_channel(HelperProcess* process, bool through_elevator) {
  const int code = process->exit_code().value_or(-1);
  if (through_elevator && code == 126) return AppError::privileges_required();
  if (through_elevator && code == 127) {
    return AppError::command("Could not start the elevated helper (error 127).");
  }
  return AppError::command(helper_exit_message(process).value_or(
      "The elevated helper did not start (exit code " + std::to_string(code) + ")."));
}

}  // namespace

std::vector<std::string> helper_arguments(const std::optional<std::filesystem::path>& config_dir,
                                          const std::string& endpoint) {
  return {"--privileged-helper", config_dir ? decode_utf8_lossy(config_dir->string()) : "-", "",
          endpoint};
}

Result<ipc::PipeConnection> wait_for_helper_channel(const std::string& endpoint,
                                                    milliseconds timeout, HelperProcess* process,
                                                    bool through_elevator) {
  // The consent prompt may stay open as long as the user likes: the channel's clock starts once
  // it is past, and the channel's own events (the helper telling its endpoint, its end) end the
  // wait the moment they happen.
  return connect_helper_channel(endpoint, timeout, process, [&]() -> std::optional<AppError> {
    if (process != nullptr && process->exit_code()) {
      return ended_before_channel(process, through_elevator);
    }
    return std::nullopt;
  });
}

Result<HelperSession> start_helper(const HelperLaunchConfig& config) {
  HL_TRY(std::filesystem::path executable, helper_executable());
  const std::string endpoint = ipc::helper_endpoint_argument();
  const std::vector<std::string> args = helper_arguments(config_directory(), endpoint);
  const bool elevated = config.is_elevated ? config.is_elevated() : is_elevated();

  HL_TRY(std::unique_ptr<HelperProcess> process,
         launch_elevated(config, elevated, executable, args));
  auto pipe = wait_for_helper_channel(endpoint, config.pipe_timeout, process.get(), !elevated);
  if (!pipe.ok()) {
    if (process) process->terminate();
    return std::move(pipe).error();
  }
  HelperSession session;
  session.pipe = std::move(pipe).value();
  session.process = std::move(process);
  auto ping = send_helper_request(session, "__ping", {}, false, config.first_ping_timeout);
  if (!ping.ok()) {
    drop_helper_session(session);
    return std::move(ping).error();
  }
  return session;
}

}  // namespace hl
