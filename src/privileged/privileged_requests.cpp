#include "privileged/privileged_requests.h"

#include "core/text.h"
#include "platform/elevation.h"
#include "platform/process_control.h"
#include "platform/tunnel_device.h"
#include "privileged/engine_host.h"

namespace hl {
namespace {

constexpr std::string_view kCommandPrefix = "Tunnel command failed: ";

}  // namespace

AppError helper_verb_failure(const ipc::Response& response) {
  std::string_view text = trim_unicode(response.err);
  if (text.starts_with(kCommandPrefix)) text.remove_prefix(kCommandPrefix.size());
  return AppError::command(std::string(text));
}

PrivilegedRequests::PrivilegedRequests(PrivilegedRequestsConfig config)
    : config_(std::move(config)) {}

PrivilegedRequests::~PrivilegedRequests() {
  stop_helper();
}

bool PrivilegedRequests::elevated() const {
  return config_.launch.is_elevated ? config_.launch.is_elevated() : is_elevated();
}

Result<ipc::Response> PrivilegedRequests::helper_request(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         bool detach) {
  std::lock_guard lock(mutex_);
  // A held helper that has ended (killed from outside, crashed) is replaced once, at the next
  // request, instead of failing every request until sign-out.
  if (slot_ && slot_->process && slot_->process->exit_code()) {
    drop_helper_session(*slot_, config_.close_grace);
    slot_.reset();
  }
  if (!slot_) {
    HL_TRY(HelperSession session, start_helper(config_.launch));
    slot_ = std::move(session);
  }
  auto reply = send_helper_request(*slot_, program, args, detach, config_.reply_timeout);
  if (reply.ok() || reply.error().kind() != ErrorKind::PrivilegesRequired) return reply;

  // The helper runs but did not answer in time (or its state cannot be known): a fresh one.
  HL_TRY(HelperSession fresh, start_helper(config_.launch));
  drop_helper_session(*slot_, config_.close_grace);
  slot_ = std::move(fresh);
  return send_helper_request(*slot_, program, args, detach, config_.reply_timeout);
}

void PrivilegedRequests::stop_helper() {
  std::lock_guard lock(mutex_);
  if (slot_) drop_helper_session(*slot_, config_.close_grace);
  slot_.reset();
}

bool PrivilegedRequests::helper_running() {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

Status PrivilegedRequests::verb(const std::string& program, const std::vector<std::string>& args) {
  HL_TRY(ipc::Response response, helper_request(program, args, false));
  if (response.code != ipc::kCodeOk) return helper_verb_failure(response);
  return {};
}

Status PrivilegedRequests::ensure_helper_ready() {
  if (elevated()) return {};
  HL_TRY(ipc::Response response, helper_request("__ping", {}, false));
  if (response.code != ipc::kCodeOk) {
    return AppError::command("The privileged helper is not answering: " +
                             std::string(trim_unicode(response.err)));
  }
  return {};
}

Status PrivilegedRequests::create_tunnel_device() {
  if (elevated()) {
    return config_.ensure_tunnel_adapter ? config_.ensure_tunnel_adapter()
                                         : ensure_tunnel_adapter();
  }
  return verb("__create-device", {});
}

Status PrivilegedRequests::kill_process_privileged(std::uint32_t pid, bool force) {
  if (elevated()) {
    if (config_.terminate_process) return config_.terminate_process(pid, force);
    // The one process stopped here is the engine, which may be still in its own start.
    return force ? terminate_process(pid, true) : stop_engine_gently(pid, kGentleStopLimit);
  }
  return verb("__kill", {std::to_string(pid), force ? "1" : "0"});
}

PrivilegedRequests& process_privileged_requests() {
  // Never destroyed: a helper still held when the process ends sees its channel close and ends by
  // itself, and no exit-time destructor has to wait for it.
  static auto* requests = new PrivilegedRequests();
  return *requests;
}

Result<ipc::Response> helper_request(const std::string& program,
                                     const std::vector<std::string>& args, bool detach) {
  return process_privileged_requests().helper_request(program, args, detach);
}
void stop_helper() {
  process_privileged_requests().stop_helper();
}
bool helper_running() {
  return process_privileged_requests().helper_running();
}
Status ensure_helper_ready() {
  return process_privileged_requests().ensure_helper_ready();
}
Status create_tunnel_device() {
  return process_privileged_requests().create_tunnel_device();
}
Status kill_process_privileged(std::uint32_t pid, bool force) {
  return process_privileged_requests().kill_process_privileged(pid, force);
}

}  // namespace hl
