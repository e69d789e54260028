#pragma once
// Bringing the OpenVPN engine up and down, and telling whether it is up.
//
// The engine runs as root, started detached by the privileged helper, which keeps its own copies of
// the profile and credentials and the engine's log, PID and status files in its run folder (Linux:
// /run/harrowlyne/<uid>) and reports that folder and the engine's PID in its reply. The client
// writes the working files into its working folder (the "vpn" folder of the data folder), then
// follows the log in the engine's folder until the tunnel is up or the engine fails.
//
// Everything the control needs of the system comes through `EngineHooks`, so the whole start, wait
// and stop run against a fake helper and a fake log in virtual time under test.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_probes.h"
#include "core/result.h"
#include "core/runtime/clock.h"
#include "privileged/ipc/wire.h"
#include "services/openvpn/engine_arguments.h"
#include "services/openvpn/log_watch.h"
#include "services/openvpn/tunnel_events.h"

namespace hl {

struct EngineHooks {
  // The components check before each start; its error ends the start unchanged.
  std::function<Status()> preflight;
  // The engine to run; none ends the start with `command_failed` `no_engine_message`.
  std::function<std::optional<std::filesystem::path>()> locate_engine;
  std::string no_engine_message;
  // The tunnel device, made once per process.
  std::function<bool()> tunnel_adapter_held;
  std::function<Status()> create_tunnel_device;
  // The privileged helper's request and stop (privileged_requests.h).
  std::function<Result<ipc::Response>(const std::string& program,
                                      const std::vector<std::string>& args, bool detach)>
      helper_request;
  std::function<Status(std::uint32_t pid, bool force)> kill_process;
  std::function<bool(std::uint32_t pid)> is_process_alive;
  // Waits at most `limit` for the process to end, woken by the end itself; true once it has.
  std::function<bool(std::uint32_t pid, Clock::Duration limit)> wait_process_end;
  std::function<std::optional<std::string>()> find_tunnel_interface;
  // Asked once per optional option group at each start.
  OptionProbe supports_option;
  // Where the engine keeps its log, PID and status files when no start in this process has said so
  // (an engine left from an earlier run of the client).
  std::function<std::filesystem::path(const std::filesystem::path& working_folder)>
      default_engine_folder;
  Clock* clock = nullptr;
  // Wakes the wait for the tunnel when the engine writes its log (log_watch.h); the 300 ms poll
  // stays the fallback. Empty, or none returned: every pause is the clock's full 300 ms.
  std::function<std::unique_ptr<LogChanges>(const std::filesystem::path& log)> watch_log;
  // The connect-cancel flag (live_status.h).
  std::atomic<bool>* cancel = nullptr;
};

// The running system's hooks: the platform services, the process-wide helper slot, the system
// clock and the process-wide cancel flag.
EngineHooks system_engine_hooks();

// Linux: the helper's run folder of this user.
std::filesystem::path platform_engine_folder(const std::filesystem::path& working_folder);

struct OpenVpnConnectInputs {
  std::filesystem::path working_folder;
  std::string config;  // as the service delivered it; filtered before it is written
  std::string username;
  std::string password;
  bool block_outside_dns = false;
};

// Timings of the wait and the stop.
inline constexpr std::chrono::milliseconds kLogPollInterval{300};
// Beyond this size the log's writes no longer wake the wait early.
inline constexpr std::size_t kWatchedLogLimit = 256 * 1024;
inline constexpr std::chrono::seconds kConnectDeadline{40};
inline constexpr int kInterfaceTries = 20;
inline constexpr std::chrono::milliseconds kInterfaceRetryPause{250};
// How long a gently stopped engine has to end before it is stopped forcibly.
inline constexpr std::chrono::seconds kEngineStopGrace{3};

class OpenVpnEngine {
 public:
  explicit OpenVpnEngine(EngineHooks hooks);
  OpenVpnEngine(const OpenVpnEngine&) = delete;
  OpenVpnEngine& operator=(const OpenVpnEngine&) = delete;

  // Brings one tunnel up and returns its interface's name. Blocks: the start, then up to 40 s of
  // log polls every 300 ms, then up to 20 tries 250 ms apart for the interface. Every failure after
  // the engine started stops it first. Once the tunnel is up the credentials file is removed.
  Result<std::string> connect(const OpenVpnConnectInputs& inputs);

  // Stops the engine (gently, then forcibly when it has not ended within 3 s) and removes the
  // working files; returns as soon as the engine has ended. Never fails.
  void disconnect(const std::filesystem::path& working_folder);

  // For an engine that ended by itself: removes the working files as a stop does and forgets the
  // engine, without asking the helper anything.
  void forget_ended(const std::filesystem::path& working_folder);

  // Where the engine recorded for `working_folder` stands, sampled before its log is read: ended,
  // when its PID file (or, without one, the PID the helper reported) names no live process; up,
  // when the last word of its log on its tunnel is that it is up and the tunnel interface exists;
  // down otherwise. Ended, `lost_reason` is the sentence its last lines give for its end (empty
  // when they give none). The log is followed, not read again: each call reads what it gained.
  struct Follow {
    EngineTunnel tunnel = EngineTunnel::Ended;
    std::string lost_reason;
  };
  Follow follow(const std::filesystem::path& working_folder);

  // follow() is up.
  bool is_connected(const std::filesystem::path& working_folder);

  // The tunnel's local IPv4 address from the engine's log, while the tunnel interface exists.
  std::optional<std::string> local_ip(const std::filesystem::path& working_folder);

  // The folder holding the engine's log, PID and status files: the one the helper reported for the
  // last start from `working_folder`, else the platform's.
  std::filesystem::path engine_folder(const std::filesystem::path& working_folder);

  // The last lines of the engine's log from the last start of this process that failed after
  // the engine ran (empty once a new start begins): the messages carry a sentence for the user,
  // and these lines stay at hand for the components report.
  std::string last_failure_log();

  const EngineHooks& hooks() const { return hooks_; }

 private:
  struct StartRecord {
    std::filesystem::path working_folder;
    std::filesystem::path engine_folder;
    std::optional<std::uint32_t> pid;  // as the helper reported it
  };

  Result<std::string> wait_for_tunnel(const std::filesystem::path& working_folder);
  Result<std::string> fail_after_start(const std::filesystem::path& working_folder, AppError error);
  Result<std::string> fail_with_log(const std::filesystem::path& working_folder,
                                    std::string_view log_text, std::string message);
  std::optional<std::uint32_t> reported_pid(const std::filesystem::path& working_folder);
  void forget_credentials(const std::filesystem::path& working_folder);
  bool cancelled() const;

  EngineHooks hooks_;
  std::mutex mutex_;
  std::optional<StartRecord> last_start_;
  std::string last_failure_log_;
  // The followed engine's log; apart from `mutex_`, which the reads of a poll do not hold up.
  std::mutex follow_mutex_;
  std::optional<std::uint32_t> followed_pid_;
  EngineLogFollower follower_;
};

// The process-wide engine control on the running system.
OpenVpnEngine& process_openvpn_engine();

// The process-wide control's operations.
Result<std::string> openvpn_connect(const OpenVpnConnectInputs& inputs);
// The blocking-pool task body: owns its inputs.
Result<std::string> run_openvpn_connect_blocking(OpenVpnConnectInputs inputs);
void openvpn_disconnect(const std::filesystem::path& working_folder);
void openvpn_stop(const std::filesystem::path& working_folder);
bool openvpn_is_connected(const std::filesystem::path& working_folder);
std::optional<std::string> openvpn_local_ip(const std::filesystem::path& working_folder);
// The tunnel interface's name (the folder is not used).
std::optional<std::string> openvpn_interface_name(const std::filesystem::path& working_folder);
std::filesystem::path openvpn_engine_folder(const std::filesystem::path& working_folder);
std::string openvpn_last_failure_log();

}  // namespace hl
