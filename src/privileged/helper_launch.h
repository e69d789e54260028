#pragma once
// Starting the elevated helper: a second copy of the executable in helper mode, started through the
// system's elevation prompt (Linux: pkexec) or directly when the client is elevated already, waited
// for until its private channel is there, then checked with a "__ping". The client talks only to
// the helper it started: on Linux the helper tells its endpoint's name on its standard output, a
// pipe only this client holds, and the endpoint must be that very process's, running as root.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "privileged/helper_session.h"

namespace hl {

struct HelperLaunchConfig {
  // The program that asks for approval and then replaces itself with the helper running as root,
  // with its leading arguments. Used when the client is not elevated.
  std::vector<std::string> elevator{"pkexec"};
  std::function<bool()> is_elevated;  // empty: the system's answer
  // The helper's channel must appear within this time once the prompt is past.
  std::chrono::milliseconds pipe_timeout = std::chrono::seconds(120);
  // The time-out of the first "__ping".
  std::chrono::milliseconds first_ping_timeout = std::chrono::seconds(120);
};

// The executable to start in helper mode: HARROWLYNE_HELPER_EXE when set, else the running one.
// Fails with `io` "cannot locate the application binary: ...". A build that is not a test build
// accepts only a file that nobody but root can change.
Result<std::filesystem::path> helper_executable();

// HARROWLYNE_HELPER_EXE's value as an absolute path; with `require_root_owned`, only a program that
// nobody but root can change (links resolved), else `io` "cannot locate the application binary:
// ...".
Result<std::filesystem::path> chosen_helper_executable(std::string_view chosen,
                                                       bool require_root_owned);

// The helper's arguments: "--privileged-helper", the engine's working folder (or "-" when none is
// set), the empty argument and the endpoint argument (ipc::helper_endpoint_argument).
std::vector<std::string> helper_arguments(const std::optional<std::filesystem::path>& config_dir,
                                          const std::string& endpoint);

// Starts `executable` with `args`: directly when `elevated`, else through the elevator. Fails with
// `command_failed` "Could not start the elevated helper (error N)." when it cannot be started.
Result<std::unique_ptr<HelperProcess>> launch_elevated(const HelperLaunchConfig& config,
                                                       bool elevated,
                                                       const std::filesystem::path& executable,
                                                       const std::vector<std::string>& args);

// Connects to the channel of `process`, started with `endpoint` as its endpoint argument, within
// `timeout` from when its elevation prompt is past; `ended` is asked whenever the wait wakes, and
// an error it returns (the helper has ended) ends the wait. Windows: the named pipe `endpoint`.
// Linux: the endpoint whose name the helper tells on its standard output, and only when that very
// process made it as root; else `io` "the helper's endpoint is not the helper this app started".
Result<ipc::PipeConnection> connect_helper_channel(
    const std::string& endpoint, std::chrono::milliseconds timeout, HelperProcess* process,
    const std::function<std::optional<AppError>()>& ended);

// Waits for the helper's channel: without limit while the elevation prompt is open, then up to
// `timeout`. A helper that ends first is reported at once: through the elevator, exit code 126 (the
// prompt was dismissed) is `privileges_required` and 127 (not authorised, or the elevator failed)
// is `command_failed` "Could not start the elevated helper (error 127)."; any other end is
// `command_failed` "The elevated helper did not start (exit code N).".
Result<ipc::PipeConnection> wait_for_helper_channel(const std::string& endpoint,
                                                    std::chrono::milliseconds timeout,
                                                    HelperProcess* process, bool through_elevator);

// Launch, wait for the channel, first "__ping" (any reply code is accepted). Every failure after
// the launch leaves no helper behind.
Result<HelperSession> start_helper(const HelperLaunchConfig& config);

}  // namespace hl
