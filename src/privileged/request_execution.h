#pragma once
// What the elevated helper does with one request: its own verbs ("__ping", "__kill",
// "__create-device") and the engine "openvpn", detached or waited. Every outcome, refusals and
// failures included, is a Response; this never fails and never ends the helper.

#include <string_view>

#include "privileged/helper_user.h"
#include "privileged/ipc/pipe_connection.h"
#include "privileged/ipc/wire.h"

namespace hl {

// Code 126, stderr "{program} request refused: {reason}".
ipc::Response refused_response(std::string_view program, std::string_view reason);

// `user` is the one user the helper serves: its files are read with its rights and its run folder
// holds the engine's files. `client` is the channel the request came on: a waited run ends when it
// closes.
ipc::Response execute_helper_request(const ipc::Request& request, const HelperUser& user,
                                     ipc::PipeHandle client = ipc::kInvalidPipeHandle);

// How often a start finds an engine that another helper of the user started while it looked its
// names up: each time but the last it ends that engine and looks again; the last time it gives way
// to that other session, whose engine runs on.
inline constexpr int kOwnEngineRounds = 3;

// The largest credentials file the helper reads (the profile's: kMaxProfileBytes).
inline constexpr std::size_t kMaxCredentialsBytes = 64 * 1024;

}  // namespace hl
