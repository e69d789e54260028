#pragma once
// Every privileged request of the client goes through one helper slot per process: the first
// request starts the helper behind the elevation prompt, later ones reuse it. At most one request
// is in flight: the slot's lock is held across the whole launch and exchange. When the client
// itself is elevated, the three privileged operations act in this process and no helper is started.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "privileged/helper_launch.h"
#include "privileged/helper_session.h"
#include "privileged/ipc/wire.h"

namespace hl {

struct PrivilegedRequestsConfig {
  HelperLaunchConfig launch;
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(600);
  // The helper's grace period when a session is ended.
  std::chrono::milliseconds close_grace = std::chrono::seconds(2);
  // What the elevated client does itself; empty: the system's operations.
  std::function<Status()> ensure_tunnel_adapter;
  std::function<Status(std::uint32_t pid, bool force)> terminate_process;
};

class PrivilegedRequests {
 public:
  explicit PrivilegedRequests(PrivilegedRequestsConfig config = {});
  // Ends a held helper.
  ~PrivilegedRequests();
  PrivilegedRequests(const PrivilegedRequests&) = delete;
  PrivilegedRequests& operator=(const PrivilegedRequests&) = delete;

  // Starts the helper when the slot is empty, or when the held helper has ended (one new prompt);
  // sends the request. When the helper runs but cannot be reached in time, a new helper replaces it
  // and the request is sent once more. A reply is returned whatever its code.
  Result<ipc::Response> helper_request(const std::string& program,
                                       const std::vector<std::string>& args, bool detach);
  // Ends the held helper (channel closed, up to 2 s, then terminated) and empties the slot.
  void stop_helper();
  // Whether the slot holds a session; the helper process itself is not tested.
  bool helper_running();

  Status ensure_helper_ready();
  Status create_tunnel_device();
  Status kill_process_privileged(std::uint32_t pid, bool force);

 private:
  bool elevated() const;
  Status verb(const std::string& program, const std::vector<std::string>& args);

  PrivilegedRequestsConfig config_;
  std::mutex mutex_;
  std::optional<HelperSession> slot_;
};

// The client's error for a verb that failed on the helper's side: `command_failed` with the reply's
// stderr trimmed; the helper sends a command failure's display text, so its "Tunnel command failed:
// " prefix is taken off once and the user sees it once, as when an elevated client acts itself.
AppError helper_verb_failure(const ipc::Response& response);

// The process-wide slot, with the system's elevation prompt and operations.
PrivilegedRequests& process_privileged_requests();

// The process-wide slot's operations.
Result<ipc::Response> helper_request(const std::string& program,
                                     const std::vector<std::string>& args, bool detach);
void stop_helper();
bool helper_running();
Status ensure_helper_ready();
Status create_tunnel_device();
Status kill_process_privileged(std::uint32_t pid, bool force);

}  // namespace hl
