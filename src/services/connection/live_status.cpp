/*
 * Applies the fixed transitions of a ConnectionStatus and keeps the process-wide connect-cancel
 * state: a flag, a running count of requests and a stop source that can be replaced. The
 * transitions touch only the record they are given, so keeping them apart is the caller's job.
 * request_connect_cancel raises the count, then, under the source's mutex, sets the flag and stops
 * the source. clear_connect_cancel, under the same mutex, swaps in a fresh source and clears the
 * flag, so a token taken after a clear stays unstopped until the next request.
 */
#include "services/connection/live_status.h"

#include <mutex>
#include <stop_token>
#include <utility>

namespace hl {

void mark_status_connecting(ConnectionStatus& status, std::string profile_id) {
  status.state = ConnectionState::Connecting;
  status.profile_id = std::move(profile_id);
  status.error.reset();
  status.public_ip.reset();
  status.public_location.reset();
  // Cleared here so a new connect never shows the protected mark that an earlier address earned.
  status.is_protected = false;
}

void mark_status_connected(ConnectionStatus& status, TunnelUp tunnel) {
  status.state = ConnectionState::Connected;
  status.interface = std::move(tunnel.interface);
  status.profile_id = std::move(tunnel.profile_id);
  status.since = tunnel.since;
  status.rx_bytes = 0;
  status.tx_bytes = 0;
  // is_reconnecting keys on protocol: in this file only this writer sets it, and only reset_status
  // and mark_status_lost clear it.
  status.protocol = std::string(kOpenVpnProtocol);
  status.local_ip = std::move(tunnel.local_ip);
  status.latest_handshake.reset();
  status.error.reset();
}

void mark_status_cancelled(ConnectionStatus& status) {
  status.state = ConnectionState::Disconnected;
  status.profile_id.reset();
  status.error.reset();
}

void mark_status_failed(ConnectionStatus& status, std::string message) {
  status.state = ConnectionState::Error;
  status.error = std::move(message);
}

void reset_status(ConnectionStatus& status) {
  status = ConnectionStatus{};
}

void mark_status_reconnecting(ConnectionStatus& status) {
  status.state = ConnectionState::Connecting;
  status.public_ip.reset();
  status.public_location.reset();
  status.is_protected = false;
}

void mark_status_reconnected(ConnectionStatus& status) {
  status.state = ConnectionState::Connected;
}

bool is_reconnecting(const ConnectionStatus& status) {
  // After mark_status_connected and then mark_status_reconnecting, state is Connecting and
  // protocol holds "openvpn", so this is true; a first connect from a default record has no
  // protocol, so it is false.
  return status.state == ConnectionState::Connecting && status.protocol.has_value();
}

void mark_status_lost(ConnectionStatus& status, std::optional<std::string> error) {
  // The profile is moved out before the whole record is reset, which would otherwise erase it;
  // with no error it is simply dropped.
  std::optional<std::string> profile_id = std::move(status.profile_id);
  status = ConnectionStatus{};
  if (!error) return;
  status.state = ConnectionState::Error;
  status.profile_id = std::move(profile_id);
  status.error = std::move(error);
}

std::atomic<bool>& connect_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

std::atomic<std::uint64_t>& cancel_requests() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// The flag's stop source, for the waits that an event ends rather than a test of the flag (a
// transfer). A source cannot be reset, so clearing starts a new one.
struct CancelSource {
  std::mutex mutex;
  std::stop_source source;
};

CancelSource& cancel_source() {
  static CancelSource source;
  return source;
}

}  // namespace

void request_connect_cancel() {
  // Counted before the flag is set: a connect that clears the flag and then finds the count
  // unchanged has not missed a request.
  cancel_requests().fetch_add(1);
  CancelSource& cancel = cancel_source();
  std::lock_guard hold(cancel.mutex);
  // The flag is set and the source stopped under the mutex that clear_connect_cancel also takes,
  // so a clear cannot fall between them and leave a set flag beside a fresh, unstopped source.
  connect_cancel_flag().exchange(true);
  cancel.source.request_stop();
}

std::uint64_t connect_cancel_count() {
  return cancel_requests().load();
}

bool clear_connect_cancel() {
  CancelSource& cancel = cancel_source();
  std::lock_guard hold(cancel.mutex);
  // Only a stopped source is replaced. After request, clear, get token, the token comes from the
  // new source and is not stopped.
  if (cancel.source.stop_requested()) cancel.source = std::stop_source();
  return connect_cancel_flag().exchange(false);
}

std::stop_token connect_cancel_token() {
  CancelSource& cancel = cancel_source();
  std::lock_guard hold(cancel.mutex);
  // The token is taken under the lock, so it never comes from a source that a clear is replacing.
  return cancel.source.get_token();
}

bool connect_cancel_requested() {
  return connect_cancel_flag().load();
}

}  // namespace hl
