#pragma once
// The private channel between the client and its elevated helper: its name, the helper's endpoint
// that admits only the client that started it, and the client's connect. Linux: a Unix stream
// socket "harrowlyne-<32 hex>" in the root-owned folder /run/harrowlyne, made by the helper under
// a name of its own choosing, mode 0600 and owned by the user it serves; the helper tells the name
// on its standard output, which only its own client holds, and each side checks the other's uid
// and pid with SO_PEERCRED. No name anyone else can see or take beforehand decides whether it
// starts.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "privileged/ipc/pipe_connection.h"

namespace hl::ipc {

#ifdef _WIN32
// Windows: a named pipe with a security descriptor that admits only the user and the system.
inline constexpr std::string_view kHelperPipePrefix = "\\\\.\\pipe\\harrowlyne-";
#else
inline constexpr std::string_view kHelperPipePrefix = "harrowlyne-";
#endif
// The endpoint under construction carries its name and this suffix until it is moved into place.
inline constexpr std::string_view kHelperPipeMakingSuffix = ".making";

#ifndef _WIN32
// The endpoint argument of a Linux helper: it names its endpoint itself.
inline constexpr std::string_view kHelperNamesItsEndpoint = "-";
#endif

// The prefix and the 16 bytes as 32 lower-case hex digits, in order.
std::string format_helper_pipe_name(const std::array<std::uint8_t, 16>& bytes);
// A fresh name from the system's random source; never reused.
std::string new_helper_pipe_name();
// Exactly the prefix and 32 characters from 0-9 and a-f.
bool is_helper_pipe_name(std::string_view name);

// Helper side: one listening endpoint for the helper's whole run.
class HelperEndpoint {
 public:
  virtual ~HelperEndpoint() = default;
  // Waits for the next client, at most `limit`, and no longer than the process that started the
  // helper lives. Failures are `io`: "could not accept the app (error N)", "the app that started
  // the helper has ended", "no app connected within N s".
  virtual Result<PipeConnection> accept_client(std::chrono::milliseconds limit) = 0;
  // True exactly when the peer runs as the user the helper serves and is the process that started
  // the helper.
  virtual bool client_is_same_user(const PipeConnection& connection) const = 0;
  // Removes the endpoint, so that nobody else can connect while (and after) the client is served.
  virtual void stop_listening() = 0;
};

// How long a helper waits for its client once its endpoint is there. The client connects as soon
// as the endpoint shows (it looks every 100 ms); a helper nobody comes to ends by itself.
inline constexpr std::chrono::seconds kHelperArrivalLimit{10};

// The failure of a wait for the client that reached its `limit`: `io` "no app connected within N
// s".
AppError no_client_within(std::chrono::milliseconds limit);

// What the client puts on the helper's command line as its endpoint: Windows, a fresh name of its
// own; Linux, kHelperNamesItsEndpoint.
std::string helper_endpoint_argument();

// Windows: only a name matching is_helper_pipe_name is accepted. Linux: only
// kHelperNamesItsEndpoint; the helper makes its endpoint under a fresh name and writes that name
// and a line feed to its standard output, which then points at /dev/null. The endpoint belongs to
// the process that started the helper (its parent). Failures are `io`, also when that process has
// ended already.
Result<std::unique_ptr<HelperEndpoint>> new_helper_endpoint(std::string_view pipe_name);

#ifndef _WIN32
// Linux, client side: true exactly when the endpoint at the other end of `connection` was made by
// the process `pid` running as root.
bool helper_is_root_process(const PipeConnection& connection, long pid);
#endif

// Client side: one attempt. On failure `retryable` tells whether the endpoint may simply not be
// there yet or not ready for this user yet (the helper is still starting); the error is `io` "could
// not reach the helper (error N)".
Result<PipeConnection> connect_helper_pipe(std::string_view pipe_name, bool* retryable = nullptr);

// Connects, retrying while the failure is retryable and the time-out has not passed: after 5 ms at
// first, the pause doubling up to 100 ms.
// `helper_ended` is asked before each retry; an error it returns (the helper process has ended)
// ends the wait with that error.
Result<PipeConnection> wait_for_helper_pipe(
    std::string_view pipe_name, std::chrono::milliseconds timeout,
    const std::function<std::optional<AppError>()>& helper_ended = {});

}  // namespace hl::ipc
