#include "privileged/helper_process.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/fs.h"
#include "core/text.h"
#include "platform/elevation.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/ipc/pipe_connection.h"
#include "privileged/ipc/wire.h"
#include "privileged/request_execution.h"
#include "privileged/tunnel_guard.h"

namespace hl {
namespace {

void say(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Serves requests one at a time until the client leaves or the channel fails.
void serve(ipc::PipeConnection& connection, const HelperUser& user) {
  for (;;) {
    auto line = ipc::read_pipe_line(connection, std::chrono::seconds(60));
    if (!line.ok()) {
      if (line.error().kind() == ErrorKind::Cancelled) continue;  // no request yet: keep waiting
      return;
    }
    if (!*line) return;  // the client closed its end
    if (trim_unicode(**line).empty()) continue;
    ipc::Response response;
    auto request = ipc::decode_request(**line);
    if (!request.ok()) {
      response = {ipc::kCodeMalformed, "", "malformed request: " + request.error().text()};
    } else {
      // A broken invariant inside one request must not take the client's session down with it.
      try {
        response = execute_helper_request(*request, user, connection.handle());
      } catch (const std::exception& e) {
        response = {ipc::kCodeVerbFailed, "",
                    std::string("the helper could not carry out the request: ") + e.what()};
      }
    }
    if (!ipc::write_pipe_line(connection, ipc::encode_response(response)).ok()) return;
    // A guard that was killed is seen here, after the request that stopped its engine or any
    // other, not only when some helper starts next: meanwhile what it applied would stay.
    try {
      clean_up_after_ended_guard(user);
    } catch (const std::exception& e) {
      say(std::string("harrowlyne helper could not take back what a guard left: ") + e.what());
    }
  }
}

}  // namespace

int run_privileged_helper(std::string_view working_folder, std::string_view /*ignored*/,
                          std::string_view pipe_name) {
  if (!is_elevated()) {
    say("harrowlyne helper must run with elevation");
    return 1;
  }
  // Before anything is written as root: a limit it cannot lift would cut such a write short.
  if (const auto cannot = prepare_helper_process()) {
    say(*cannot);
    return 1;
  }
  if (working_folder != "-") set_config_directory(path_from_utf8(working_folder));
  // What a tunnel whose guard is gone left behind is taken back before anything else.
  clean_up_unguarded_tunnel();

  auto user = helper_user();
  if (!user.ok()) {
    say("harrowlyne helper could not listen: " + display_app_error(user.error()));
    return 1;
  }
  // Until its client arrives the endpoint watches the parent itself and, if it ends, removes its
  // socket as the helper ends: the parent-death signal would kill the helper and leave it behind.
  std::optional<ParentDeathDeferred> awaiting_client(std::in_place);
  auto endpoint = ipc::new_helper_endpoint(pipe_name);
  if (!endpoint.ok()) {
    say("harrowlyne helper could not listen: " + display_app_error(endpoint.error()));
    return 1;
  }
  // One time limit for the whole wait: refused callers do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + ipc::kHelperArrivalLimit;
  for (;;) {
    auto connection = (*endpoint)->accept_client(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!connection.ok()) {
      say("harrowlyne helper could not accept the app: " + display_app_error(connection.error()));
      return 1;
    }
    if (!(*endpoint)->client_is_same_user(*connection)) {
      say("harrowlyne helper refused a client that did not start it");
      continue;  // the refused connection closes here
    }
    (*endpoint)->stop_listening();
    awaiting_client.reset();
    serve(*connection, *user);
    break;
  }
  return 0;
}

}  // namespace hl
