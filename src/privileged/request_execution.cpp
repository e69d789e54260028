#include "privileged/request_execution.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "core/fs.h"
#include "core/text.h"
#include "platform/engine_lookup.h"
#include "platform/tunnel_device.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/profile_check.h"
#include "privileged/profile_remotes.h"
#include "privileged/tunnel_guard.h"

namespace hl {
namespace {

using ipc::Response;

Response reply(std::int32_t code, std::string out, std::string err) {
  return Response{code, std::move(out), std::move(err)};
}

// An optional single sign, then digits only, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && magnitude > limit) return std::nullopt;
  if (negative && magnitude > limit + 1) return std::nullopt;
  if (negative)
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Response kill_request(const std::vector<std::string>& args, const HelperUser& user) {
  constexpr std::string_view kVerb = "__kill";
  if (args.size() != 2)
    return refused_response(kVerb, "exactly one PID and a force flag are required");
  if (args[1] != "0" && args[1] != "1")
    return refused_response(kVerb, "the force flag must be 0 or 1");
  const auto number = parse_i64(args[0]);
  if (!number) return refused_response(kVerb, args[0] + " is not a PID");
  if (*number == 1) return refused_response(kVerb, "refusing to signal PID 1");
  if (*number <= 0) return refused_response(kVerb, "PID must be positive");
  if (*number > std::numeric_limits<std::uint32_t>::max()) {
    return refused_response(kVerb, args[0] + " is not a PID");
  }
  const auto pid = static_cast<std::uint32_t>(*number);
  const auto stop = stop_user_engine(user, pid, args[1] == "1");
  if (!stop.ok()) return reply(ipc::kCodeVerbFailed, "", display_app_error(stop.error()));
  if (*stop == EngineStop::NotAnEngine) {
    return refused_response(kVerb, "PID " + std::to_string(pid) + " is not a Harrowlyne engine");
  }
  return reply(ipc::kCodeOk, "", "");
}

// What a start is told while another user's engine holds the tunnel, or takes it back when it
// reconnects: said before the start, instead of deep in either engine's log.
Response tunnel_of_another_user() {
  return reply(ipc::kCodeNotStarted, "",
               "the VPN is in use by another user of this machine; it can be used here once they "
               "disconnect");
}

// What a start is told while something else holds the tunnel, or will: named truly, so that
// nobody is told of another user where there is none.
std::optional<Response> refusal_for(TunnelHolder holder) {
  switch (holder) {
    case TunnelHolder::None:
      return std::nullopt;
    case TunnelHolder::AnotherUsersEngine:
      return tunnel_of_another_user();
    case TunnelHolder::UsersWaitedRun:
      return reply(ipc::kCodeNotStarted, "",
                   "the VPN is in use by a run another Harrowlyne session of this user waits for; "
                   "it can be used here once that run ends");
    case TunnelHolder::UnknownProgram:
      break;
  }
  return reply(ipc::kCodeNotStarted, "",
               "the VPN's tunnel device is held by a program Harrowlyne did not start; it can be "
               "used here once that program lets it go");
}

// Ends the engine recorded for the user, whichever of her helpers started it, and waits for its
// guard, which sets the device down once the engine has ended.
std::optional<Response> end_users_engine(const HelperUser& user) {
  if (auto ended = end_user_engine(user); !ended.ok()) {
    return reply(ipc::kCodeNotStarted, "", ended.error().text());
  }
  wait_for_tunnel_guard(user);
  return std::nullopt;
}

// The machine's start lock, held once no engine of the user's runs and no other user's holds the
// tunnel. Another helper of hers (a second window on another data folder, a script) may have
// started one while this start looked its names up: it ends first, as the one before did when this
// request began, so that the latest of her starts is the one that runs whatever the timing, and no
// engine of hers is left running without a record that any stop could find. A session that keeps
// starting again wins: this start gives way and leaves that session its tunnel.
std::variant<EngineStartLock, Response> lock_start_for(const HelperUser& user) {
  for (int round = 1;; ++round) {
    auto start_lock = lock_engine_starts();
    if (!start_lock.ok()) {
      return reply(ipc::kCodeNotStarted, "", "could not run openvpn: " + start_lock.error().text());
    }
    if (!user_engine_runs(user)) {
      if (auto refused = refusal_for(tunnel_holder_for(user))) return std::move(*refused);
      return std::move(*start_lock);
    }
    if (round == kOwnEngineRounds) {
      return reply(ipc::kCodeNotStarted, "",
                   "another Harrowlyne session of this user keeps starting the VPN; disconnect it "
                   "there and try again");
    }
    // Ending it takes seconds, which no other user's start waits for.
    start_lock->release();
    if (auto failed = end_users_engine(user)) return std::move(*failed);
  }
}

Response engine_request(const ipc::Request& request, const HelperUser& user,
                        ipc::PipeHandle client) {
  constexpr std::string_view kProgram = "openvpn";
  // Resolving the paths as root would tell the user which files exist where only root can look.
  std::variant<EngineArguments, std::string> checked;
  with_user_file_rights(
      user, [&] { checked = check_engine_arguments(request.args, config_directory()); });
  if (const auto* reason = std::get_if<std::string>(&checked))
    return refused_response(kProgram, *reason);
  const auto& arguments = std::get<EngineArguments>(checked);

  const std::string& profile_path = arguments.find("--config")->values[0];
  auto profile = read_user_file(path_from_utf8(profile_path), user, kMaxProfileBytes);
  if (!profile.ok()) {
    return refused_response(kProgram,
                            "cannot read " + profile_path + ": " + profile.error().text());
  }
  if (!is_valid_utf8(*profile)) {
    return refused_response(kProgram, "cannot read " + profile_path + ": it is not valid UTF-8");
  }
  ProfileFacts facts;
  if (auto reason = check_profile_directives(*profile, &facts)) {
    return refused_response(kProgram, profile_path + ": " + *reason);
  }
  std::optional<std::string> auth;
  if (const EngineOption* option = arguments.find("--auth-user-pass")) {
    auto read = read_user_file(path_from_utf8(option->values[0]), user, kMaxCredentialsBytes);
    if (!read.ok()) {
      return refused_response(kProgram,
                              "cannot read " + option->values[0] + ": " + read.error().text());
    }
    auth = std::move(*read);
  }

  const auto engine = locate_openvpn_engine();
  if (!engine) return reply(ipc::kCodeNotStarted, "", "openvpn is not installed");
  // One engine per user: the one started before (by this helper or an earlier one) goes first,
  // also so that it no longer holds the device or writes into the files made below.
  if (auto failed = end_users_engine(user)) return std::move(*failed);
  // Only the records count here, never the device: her other session may have started an engine
  // just now, which holds it (the start lock below tells hers from another user's).
  if (another_users_engine_runs(user)) return tunnel_of_another_user();
  // The engine gets its servers by address, looked up now, while DNS is still the machine's (the
  // engine before and its guard have gone): once a tunnel has been up, leak protection keeps every
  // lookup in it, and an engine that restarts after an outage could look no name up again.
  const auto pinned = pin_remote_addresses(*profile, [&](const std::vector<RemoteLookup>& lookups) {
    return look_up_remotes(user, lookups);
  });
  if (!pinned.ok()) return refused_response(kProgram, profile_path + ": " + pinned.error().text());
  // The look-up may have taken seconds (as long as its user likes, up to its limit), in which
  // another start passed the checks above: checked again under the machine's start lock, held
  // until this start's engine is recorded, which the next start's check then counts.
  auto locked = lock_start_for(user);
  if (auto* refused = std::get_if<Response>(&locked)) return std::move(*refused);
  auto& start_lock = std::get<EngineStartLock>(locked);
  // From here the start goes through whole, or not at all.
  std::optional<EngineStartScope> start_scope;
  if (request.detach) start_scope.emplace(client);
  auto folder = prepare_run_folder(user, *pinned);
  if (!folder.ok()) {
    return reply(ipc::kCodeNotStarted, "", "could not run openvpn: " + folder.error().text());
  }
  const auto line =
      engine_command_line(arguments, *folder, engine_credentials_argument(*folder), facts);

  if (request.detach) {
    // A client that has gone (killed in the middle of its connect) gets no engine: nobody would
    // know to stop it.
    if (start_scope->client_left()) {
      remove_run_files(user);
      return reply(ipc::kCodeNotStarted, "", "the client has gone");
    }
    const bool exclusive = arguments.find("--block-outside-dns") != nullptr;
    auto pid = start_engine_detached(*engine, line, *folder, auth, [&](std::uint32_t started) {
      start_lock.release();  // recorded
      guard_tunnel(user, started, exclusive, engine_pull_rules(arguments, facts), facts.dns);
    });
    if (!pid.ok()) return reply(ipc::kCodeNotStarted, "", pid.error().text());
    return reply(ipc::kCodeOk, ipc::format_detached_start({*pid, folder->string()}), "");
  }
  // Its user keeps a waited run up to its limit; recorded meanwhile, so that a start of hers in
  // another session is told it holds the tunnel, and another user's that it is hers.
  std::optional<EngineRecord> waited;
  auto run = run_engine_waited(*engine, line, *folder, auth, kWaitedRunLimit, client,
                               [&](std::uint32_t started) {
                                 waited = record_waited_run(user, started);
                                 start_lock.release();  // recorded
                               });
  if (waited) forget_waited_run(user, *waited);
  if (!run.ok()) return reply(ipc::kCodeNotStarted, "", run.error().text());
  if (run->wait_failure) {
    return reply(ipc::kCodeWaitFailed, std::move(run->out), *run->wait_failure + "\n" + run->err);
  }
  return reply(run->exit_code, std::move(run->out), std::move(run->err));
}

}  // namespace

Response refused_response(std::string_view program, std::string_view reason) {
  return reply(ipc::kCodeRefused, "",
               std::string(program) + " request refused: " + std::string(reason));
}

Response execute_helper_request(const ipc::Request& request, const HelperUser& user,
                                ipc::PipeHandle client) {
  const std::string& program = request.program;
  if (program == "__create-device") {
    if (auto made = ensure_tunnel_adapter(); !made.ok()) {
      return reply(ipc::kCodeVerbFailed, "", display_app_error(made.error()));
    }
    return reply(ipc::kCodeOk, "", "");
  }
  if (program == "__ping") return reply(ipc::kCodeOk, "pong\n", "");
  if (program == "__kill") return kill_request(request.args, user);
  if (program != "openvpn") return reply(ipc::kCodeRefused, "", program + " is not permitted");
  return engine_request(request, user, client);
}

}  // namespace hl
