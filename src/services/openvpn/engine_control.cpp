#include "services/openvpn/engine_control.h"

#include <system_error>
#include <utility>

#include "core/fs.h"
#include "core/text.h"
#include "platform/engine_lookup.h"
#include "platform/ifconfig_address.h"
#include "platform/network_interfaces.h"
#include "platform/process_control.h"
#include "platform/tunnel_device.h"
#include "platform/vpn_components.h"
#include "privileged/privileged_requests.h"
#include "services/connection/live_status.h"
#include "services/openvpn/config_filter.h"
#include "services/openvpn/engine_log.h"
#include "services/openvpn/option_probe.h"

namespace hl {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kWorkingFiles[] = {
    kOpenVpnConfigFile, kOpenVpnAuthFile, kOpenVpnLogFile, kOpenVpnPidFile, kOpenVpnStatusFile,
};

stdfs::path in(const stdfs::path& folder, std::string_view name) {
  return folder / std::string(name);
}

void remove_quietly(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

bool same_folder(const stdfs::path& a, const stdfs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// An engine that announced its end without a line that says why.
constexpr std::string_view kEngineEnded = "The VPN engine stopped before the tunnel was up.";

// The frame, then the log's reason when it gives one.
std::string with_reason(std::string frame, std::string_view log_text) {
  if (const std::string reason = openvpn_failure_reason(log_text); !reason.empty()) {
    frame += ' ';
    frame += reason;
  }
  return frame;
}

}  // namespace

OpenVpnEngine::OpenVpnEngine(EngineHooks hooks) : hooks_(std::move(hooks)) {}

bool OpenVpnEngine::cancelled() const {
  return hooks_.cancel->load();
}

std::string OpenVpnEngine::last_failure_log() {
  std::lock_guard lock(mutex_);
  return last_failure_log_;
}

stdfs::path OpenVpnEngine::engine_folder(const stdfs::path& working_folder) {
  {
    std::lock_guard lock(mutex_);
    if (last_start_ && same_folder(last_start_->working_folder, working_folder)) {
      return last_start_->engine_folder;
    }
  }
  return hooks_.default_engine_folder(working_folder);
}

std::optional<std::uint32_t> OpenVpnEngine::reported_pid(const stdfs::path& working_folder) {
  std::lock_guard lock(mutex_);
  if (last_start_ && same_folder(last_start_->working_folder, working_folder)) {
    return last_start_->pid;
  }
  return std::nullopt;
}

// The credentials are needed only until the engine has read them: the client's file, and the
// engine's own copy where this process may remove it (the helper's run folder is root's).
void OpenVpnEngine::forget_credentials(const stdfs::path& working_folder) {
  remove_quietly(in(working_folder, kOpenVpnAuthFile));
  const stdfs::path folder = engine_folder(working_folder);
  if (!same_folder(folder, working_folder)) remove_quietly(in(folder, kOpenVpnAuthFile));
}

Result<std::string> OpenVpnEngine::connect(const OpenVpnConnectInputs& inputs) {
  const stdfs::path& working = inputs.working_folder;
  {
    std::lock_guard lock(mutex_);
    last_failure_log_.clear();
  }
  HL_TRY_VOID(hooks_.preflight());
  if (!hooks_.locate_engine()) return AppError::command(hooks_.no_engine_message);
  // The connect cleared the flag as it began; a cancel asked for since then is honoured here,
  // before anything is stopped or started.
  if (cancelled()) return AppError::cancelled();
  disconnect(working);
  if (!hooks_.tunnel_adapter_held()) HL_TRY_VOID(hooks_.create_tunnel_device());

  const std::string contents[] = {
      filter_server_config(inputs.config),
      inputs.username + "\n" + inputs.password + "\n",
      "",
      "",
      "",
  };
  for (std::size_t i = 0; i < std::size(kWorkingFiles); ++i) {
    // Owner-only, written whole: a link planted at the name is replaced, never followed. Not
    // flushed to disk: the files live as long as the tunnel, the credentials only seconds.
    if (auto written = write_file_atomic(in(working, kWorkingFiles[i]), contents[i],
                                         kPrivateFileMode, FileDurability::kUnflushed);
        !written.ok()) {
      forget_credentials(working);
      return written.error();
    }
  }

  const auto args =
      build_openvpn_arguments(working, inputs.block_outside_dns, hooks_.supports_option);
  auto reply = hooks_.helper_request("openvpn", args, true);
  if (!reply.ok()) {
    forget_credentials(working);
    return reply.error();
  }
  if (reply->code != ipc::kCodeOk) {
    std::string detail(trim_unicode(reply->err));
    if (detail.empty()) {
      detail = openvpn_log_excerpt(read_openvpn_log(in(engine_folder(working), kOpenVpnLogFile)));
    }
    // The engine did not start: nothing will read the credentials.
    forget_credentials(working);
    return AppError::command("OpenVPN could not start: " + detail);
  }

  const auto started = ipc::parse_detached_start(reply->out);
  {
    std::lock_guard lock(mutex_);
    last_start_ = StartRecord{
        working,
        started && !started->run_folder.empty() ? stdfs::path(started->run_folder)
                                                : hooks_.default_engine_folder(working),
        started && started->pid != 0 ? std::optional<std::uint32_t>(started->pid) : std::nullopt,
    };
  }
  return wait_for_tunnel(working);
}

Result<std::string> OpenVpnEngine::fail_after_start(const stdfs::path& working_folder,
                                                    AppError error) {
  disconnect(working_folder);
  return error;
}

Result<std::string> OpenVpnEngine::fail_with_log(const stdfs::path& working_folder,
                                                 std::string_view log_text, std::string message) {
  {
    std::lock_guard lock(mutex_);
    last_failure_log_ = openvpn_log_excerpt(log_text);
  }
  return fail_after_start(working_folder, AppError::command(std::move(message)));
}

Result<std::string> OpenVpnEngine::wait_for_tunnel(const stdfs::path& working) {
  Clock& clock = *hooks_.clock;
  const stdfs::path folder = engine_folder(working);
  const auto reply_pid = reported_pid(working);
  const auto deadline = clock.now_monotonic() + kConnectDeadline;
  const stdfs::path log = in(folder, kOpenVpnLogFile);
  // Made before the first read, so a line written after that read is never missed.
  std::unique_ptr<LogChanges> changes = hooks_.watch_log ? hooks_.watch_log(log) : nullptr;
  for (;;) {
    if (cancelled()) return fail_after_start(working, AppError::cancelled());
    // Liveness is sampled before the log is read: an engine that was already gone has written
    // everything it will, so its last words are classified as such, not as a bare exit.
    bool exited = false;
    if (const auto pid = read_openvpn_pid(in(folder, kOpenVpnPidFile))) {
      exited = !hooks_.is_process_alive(*pid);
    } else if (reply_pid) {
      // The PID file is written only once the engine has read its options.
      exited = !hooks_.is_process_alive(*reply_pid);
    }
    const std::string text = read_openvpn_log(log);
    // Only the engine's own line counts, and only while it is its last word on the tunnel.
    if (last_tunnel_event(text) == TunnelEvent::Up) break;
    // Only the engine's own end fails the start: it goes on after a warning, such as a pushed
    // option it refuses, and may still bring the tunnel up.
    if (find_openvpn_failure_line(text)) {
      const std::string reason = openvpn_failure_reason(text);
      return fail_with_log(
          working, text,
          "OpenVPN failed: " + (reason.empty() ? std::string(kEngineEnded) : reason));
    }
    if (exited) {
      return fail_with_log(working, text, with_reason("OpenVPN exited before connecting.", text));
    }
    if (clock.now_monotonic() >= deadline) {
      return fail_with_log(working, text, with_reason("OpenVPN timed out while connecting.", text));
    }
    // A write to the log ends the pause early; the deadline and the cancel keep their poll. A log
    // grown far past a start's few kilobytes (an engine flooded with stray datagrams) is read at
    // the poll's pace only, so each write does not cost a read of all of it.
    if (text.size() > kWatchedLogLimit) changes.reset();
    if (changes) {
      (void)changes->wait(kLogPollInterval);
    } else {
      clock.sleep_for(kLogPollInterval);
    }
  }

  for (int attempt = 1;; ++attempt) {
    if (cancelled()) return fail_after_start(working, AppError::cancelled());
    if (auto name = hooks_.find_tunnel_interface()) {
      forget_credentials(working);
      return std::move(*name);
    }
    if (attempt == kInterfaceTries) break;
    clock.sleep_for(kInterfaceRetryPause);
  }
  return fail_after_start(
      working, AppError::command("OpenVPN connected but did not configure its tunnel interface."));
}

void OpenVpnEngine::disconnect(const stdfs::path& working) {
  const stdfs::path folder = engine_folder(working);
  std::optional<std::uint32_t> pid = read_openvpn_pid(in(folder, kOpenVpnPidFile));
  // Stopped right after its start, the engine may not have written its PID file yet.
  if (!pid) pid = reported_pid(working);
  if (pid && *pid != 0 && hooks_.is_process_alive(*pid)) {
    (void)hooks_.kill_process(*pid, false);
    // The engine's end wakes the wait: a stop, a server switch and a sign-out each take as long
    // as the engine takes to go, not a fixed pause after it.
    if (!hooks_.wait_process_end(*pid, kEngineStopGrace)) (void)hooks_.kill_process(*pid, true);
  }
  forget_ended(working);
}

void OpenVpnEngine::forget_ended(const stdfs::path& working) {
  const stdfs::path folder = engine_folder(working);
  // The profile holds the server's inline keys: nothing of an ended tunnel is left lying about.
  for (const std::string_view name : kWorkingFiles)
    remove_quietly(in(working, name));
  // The engine's own folder is the helper's, which clears it when its engine ends; this process
  // removes there only what it may.
  if (!same_folder(folder, working)) {
    for (const std::string_view name : kWorkingFiles)
      remove_quietly(in(folder, name));
  }
  {
    std::lock_guard lock(follow_mutex_);
    followed_pid_.reset();
    follower_.restart();
  }
  std::lock_guard lock(mutex_);
  if (last_start_ && same_folder(last_start_->working_folder, working)) last_start_->pid.reset();
}

OpenVpnEngine::Follow OpenVpnEngine::follow(const stdfs::path& working) {
  const stdfs::path folder = engine_folder(working);
  std::optional<std::uint32_t> pid = read_openvpn_pid(in(folder, kOpenVpnPidFile));
  if (!pid || *pid == 0) pid = reported_pid(working);
  if (pid && *pid == 0) pid.reset();
  // Before the log is read: an engine that had ended by now has written all it will.
  const bool alive = pid && hooks_.is_process_alive(*pid);
  std::lock_guard lock(follow_mutex_);
  // Without a PID the engine has ended and removed its PID file: its log, still open, has the rest.
  if (pid && followed_pid_ != pid) {
    follower_.restart();
    followed_pid_ = pid;
  }
  follower_.advance(in(folder, kOpenVpnLogFile));
  if (!alive) return {EngineTunnel::Ended, openvpn_failure_reason(follower_.since_up())};
  if (follower_.last() != TunnelEvent::Up || !hooks_.find_tunnel_interface()) {
    return {EngineTunnel::Down, {}};
  }
  return {EngineTunnel::Up, {}};
}

bool OpenVpnEngine::is_connected(const stdfs::path& working) {
  return follow(working).tunnel == EngineTunnel::Up;
}

std::optional<std::string> OpenVpnEngine::local_ip(const stdfs::path& working) {
  if (!hooks_.find_tunnel_interface()) return std::nullopt;
  return read_tunnel_address(engine_folder(working));
}

EngineHooks system_engine_hooks() {
  EngineHooks hooks;
  hooks.preflight = [] { return preflight_vpn_components(); };
  hooks.locate_engine = [] { return locate_openvpn_engine(); };
  hooks.no_engine_message = platform_component_texts().install_unavailable;
  hooks.tunnel_adapter_held = [] { return tunnel_adapter_held(); };
  hooks.create_tunnel_device = [] { return create_tunnel_device(); };
  hooks.helper_request = [](const std::string& program, const std::vector<std::string>& args,
                            bool detach) { return helper_request(program, args, detach); };
  hooks.kill_process = [](std::uint32_t pid, bool force) {
    return kill_process_privileged(pid, force);
  };
  hooks.is_process_alive = [](std::uint32_t pid) { return is_process_alive(pid); };
  hooks.wait_process_end = [](std::uint32_t pid, Clock::Duration limit) {
    return wait_process_end(pid, std::chrono::ceil<std::chrono::milliseconds>(limit));
  };
  hooks.find_tunnel_interface = [] { return find_tunnel_interface(); };
  hooks.supports_option = [](std::string_view option) { return openvpn_supports_option(option); };
  hooks.default_engine_folder = platform_engine_folder;
  hooks.clock = &system_clock();
  hooks.watch_log = watch_log_changes;
  hooks.cancel = &connect_cancel_flag();
  return hooks;
}

OpenVpnEngine& process_openvpn_engine() {
  static OpenVpnEngine engine(system_engine_hooks());
  return engine;
}

Result<std::string> openvpn_connect(const OpenVpnConnectInputs& inputs) {
  return process_openvpn_engine().connect(inputs);
}

Result<std::string> run_openvpn_connect_blocking(OpenVpnConnectInputs inputs) {
  return openvpn_connect(inputs);
}

void openvpn_disconnect(const stdfs::path& working_folder) {
  process_openvpn_engine().disconnect(working_folder);
}

void openvpn_stop(const stdfs::path& working_folder) {
  openvpn_disconnect(working_folder);
}

bool openvpn_is_connected(const stdfs::path& working_folder) {
  return process_openvpn_engine().is_connected(working_folder);
}

std::optional<std::string> openvpn_local_ip(const stdfs::path& working_folder) {
  return process_openvpn_engine().local_ip(working_folder);
}

std::optional<std::string> openvpn_interface_name(const stdfs::path& /*working_folder*/) {
  return process_openvpn_engine().hooks().find_tunnel_interface();
}

stdfs::path openvpn_engine_folder(const stdfs::path& working_folder) {
  return process_openvpn_engine().engine_folder(working_folder);
}

std::string openvpn_last_failure_log() {
  return process_openvpn_engine().last_failure_log();
}

}  // namespace hl
