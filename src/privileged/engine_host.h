#pragma once
// What the helper needs of the system to run the engine for its user without trusting that user:
// safe reads of the user's files, the helper's own run folder, starting the engine, and stopping
// only engines it may stop. Backends in linux/ and windows/ (engine_host_linux.h and
// engine_host_windows.h list their files); what both share in engine_host.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "privileged/helper_user.h"
#include "privileged/ipc/pipe_connection.h"
#include "privileged/profile_remotes.h"

namespace hl {

// Process set-up of the helper mode: on Linux, nothing its user handed it reaches it any more (its
// session, terminal, control group, scheduling and limits: linux/helper_isolation.h); a write to a
// closed channel is an error, not a signal, the standard descriptors are open (so that pipes made
// later never take their numbers), and the helper ends with the process that started it (its
// client), however that ends. Why the helper cannot go on, as the line it says before it ends
// (its client has ended already, or it was left a limit below what its work needs), or none.
std::optional<std::string> prepare_helper_process();
// What the helper says when its client ended before it was ready.
inline constexpr std::string_view kHelperClientGone = "harrowlyne helper's client has gone";

// The engine's files in the run folder.
inline constexpr std::string_view kRunProfile = "openvpn.conf";
inline constexpr std::string_view kRunAuth = "openvpn.auth";  // only ever removed
inline constexpr std::string_view kRunLog = "openvpn.log";
inline constexpr std::string_view kRunPid = "openvpn.pid";
inline constexpr std::string_view kRunStatus = "openvpn.status";
// Root's record of the engine started for the user: its PID and the system's start time of that
// process, so that a PID another process took over never passes for the engine.
inline constexpr std::string_view kRunRecord = "engine";

// What the record holds.
struct EngineRecord {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // the system's start time of the process, in the system's units
  friend bool operator==(const EngineRecord&, const EngineRecord&) = default;
};

// "<pid> <started>" and a line feed.
std::string format_engine_record(const EngineRecord& record);
// What format_engine_record wrote (a line feed or other white space after it allowed); none for
// anything else, a PID of 0 included.
std::optional<EngineRecord> parse_engine_record(std::string_view text);

// Reads one of the user's files with the user's own file-system rights, never through a symbolic
// link, only a regular file the user owns and only up to `max_bytes`. Failures are `io` carrying a
// description of why (the caller names the file).
Result<std::string> read_user_file(const std::filesystem::path& path, const HelperUser& user,
                                   std::size_t max_bytes);

// Runs `work` with the user's file-system identity (as read_user_file does), so that resolving the
// user's paths answers only what the user could find out alone.
void with_user_file_rights(const HelperUser& user, const std::function<void()>& work);

// The helper's run folder for this user (Linux: /run/harrowlyne/<uid>).
std::filesystem::path run_folder_path(const HelperUser& user);

// How long a start waits for the profile's remote names to be looked up; what is not found by
// then stays a name, which the engine looks up itself as before.
inline constexpr std::chrono::seconds kRemoteLookupLimit{10};

// Looks up the names of a profile's remotes (pin_remote_addresses) through the system's resolver,
// all at once, and returns what was found within `limit`. Linux: each in a process of its own
// that runs as the user (so it answers only what the user could ask alone, and parses the
// resolver's answers without root's rights), ends with the helper and is killed at the limit;
// nothing but address text comes back. Windows: nothing is looked up (the engine's own filter
// there lets its lookups through).
std::vector<std::vector<std::string>> look_up_remotes(
    const HelperUser& user, const std::vector<RemoteLookup>& lookups,
    std::chrono::milliseconds limit = kRemoteLookupLimit);

// Makes the run folder (root-owned, others may only pass through), writes the checked profile as a
// root-only copy, and creates an empty log, PID and status file that the user may read. A
// credentials file some earlier version left there is removed. Returns the folder. Failures are
// `io`, also while the engine recorded there still runs: its record is never dropped, or no stop
// could find that engine again.
Result<std::filesystem::path> prepare_run_folder(const HelperUser& user, std::string_view profile);

// Where the engine started with `run_folder` reads the credentials the helper hands it. Linux: a
// pipe it inherits (descriptor 3), filled and closed before it starts, so the secret is never in a
// file and is there for the engine whenever it gets to it, whether the helper still runs or not.
// Windows: a copy in the run folder, removed once the engine has used it (credentials_watch.h).
std::string engine_credentials_argument(const std::filesystem::path& run_folder);

// Removes the run folder's copy of the credentials, if any.
void remove_run_credentials(const HelperUser& user);

// While one lives the helper does not end with its client by the parent-death signal (Linux): a
// helper killed that way cannot remove what it has made. Whoever holds one watches for the
// client's end itself. Once it goes the helper ends with its client again; a client that ended
// meanwhile is seen on its channel.
class ParentDeathDeferred {
 public:
  ParentDeathDeferred();
  ~ParentDeathDeferred();
  ParentDeathDeferred(const ParentDeathDeferred&) = delete;
  ParentDeathDeferred& operator=(const ParentDeathDeferred&) = delete;

 private:
  bool deferred_ = false;
};

// An engine start carried through whole. While it lives the helper does not end with its client:
// cut at a random step, a start would leave its files, or an engine that nobody recorded. Instead
// `client_left` tells, before the engine starts, whether the client has gone meanwhile, so that no
// engine is started that nobody waits for. The helper ends once the start is over, when it reads
// the end of the channel.
class EngineStartScope {
 public:
  explicit EngineStartScope(ipc::PipeHandle client) : client_(client) {}

  bool client_left() const;

 private:
  ipc::PipeHandle client_;
  ParentDeathDeferred deferred_;
};

// Starts the engine in its own session, detached from the helper: it keeps running after the helper
// ends and never becomes the helper's zombie. `credentials`, when given, wait for it at
// engine_credentials_argument. Standard streams go to the null device; the
// environment is a fixed minimal one; the working folder is `working_folder` (the run folder),
// where the engine is recorded (kRunRecord) and its PID file names it. `before_release` runs once
// it is recorded, before it may outlive the helper: what must follow the engine (its guard) is in
// place by then, and a helper that ends before this returns takes the engine with it. Returns the
// engine's PID, or an error with the system's description of why it could not be started (also
// when exec failed).
Result<std::uint32_t> start_engine_detached(
    const std::filesystem::path& engine, const std::vector<std::string>& args,
    const std::filesystem::path& working_folder,
    const std::optional<std::string>& credentials = std::nullopt,
    const std::function<void(std::uint32_t)>& before_release = {});

// The most any file the engine writes may grow to. At its usual verbosity the engine logs a line
// for every datagram it rejects, so anyone who can send it datagrams could otherwise fill the run
// folder's file system (/run); what it logs first (its start, the tunnel coming up) is kept.
inline constexpr std::uint64_t kMaxEngineFileBytes = 2 * 1024 * 1024;

// The most output kept of each stream of a waited run.
inline constexpr std::size_t kMaxCapturedBytes = 256 * 1024;

// Adds `chunk` to a waited run's captured stream, as far as kMaxCapturedBytes allows.
void keep_captured(std::string& sink, std::string_view chunk);

// A waited run is a short one: an engine still running after this is stopped.
inline constexpr std::chrono::seconds kWaitedRunLimit{10};

// The wait failure of a run stopped at its `limit`: "<engine> ran longer than N s and was stopped".
std::string waited_run_too_long(std::string_view engine, std::chrono::milliseconds limit);

struct WaitedEngineRun {
  std::int32_t exit_code = 0;
  std::string out;
  std::string err;
  std::optional<std::string> wait_failure;  // the wait itself failed, or the run was too long
  bool client_left = false;                 // the client went away; the engine was stopped
};

// Runs the engine (with its `credentials`, as a detached start) and waits for it, capturing each
// output stream through a pipe (at most
// kMaxCapturedBytes each, the rest read and dropped). An engine ended by a signal reports
// 128 + the signal's number. The engine is killed when it runs longer than `limit`, when the
// client's channel `client` closes (when given), and when the helper itself ends. An error means
// it could not be started. `on_started` runs once the engine runs, before the wait: what must
// know of the run (its record) is in place by then.
Result<WaitedEngineRun> run_engine_waited(
    const std::filesystem::path& engine, const std::vector<std::string>& args,
    const std::filesystem::path& working_folder, const std::optional<std::string>& credentials,
    std::chrono::milliseconds limit = kWaitedRunLimit,
    ipc::PipeHandle client = ipc::kInvalidPipeHandle,
    const std::function<void(std::uint32_t)>& on_started = {});

// Root's record of a waited run of the user's engine (Linux: beside the engine's record, in the
// same form), kept while the run lasts: a start of another session meanwhile tells it from another
// user's engine, or from a program no helper started, by the record, not by the device (which the
// run may not hold yet). Returns what was recorded; none where waited runs are not recorded
// (Windows, which does not tell the device's holders apart) or the record could not be written.
std::optional<EngineRecord> record_waited_run(const HelperUser& user, std::uint32_t pid);
// Removes the record of the waited run `run`, which has ended, while it still names it.
void forget_waited_run(const HelperUser& user, const EngineRecord& run);

// What a stop request found.
enum class EngineStop {
  Stopped,        // the user's engine: signalled
  NoSuchProcess,  // nothing runs under that PID, as far as the user can see
  NotAnEngine,    // a process the user can see, and not the user's engine: left alone
};

// Stops `pid` (gently, or at once with `force`) only when it is the engine recorded for the user,
// and waits up to kGentleStopLimit for its end. Its files go with it (the client cannot remove
// root's files itself), and only its own (Linux: once it has ended, while the run folder's record
// still names it). A gentle stop takes effect in the engine's own start too (Linux:
// platform/linux/pidfd_stop.h).
// What runs under any other PID is never told apart beyond what the user could see alone.
// Failures to signal are `command_failed` "could not stop PID {}: error {}".
Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool force);

// How long an engine gets to end after a gentle stop, and again after a forced one.
inline constexpr std::chrono::seconds kGentleStopLimit{3};

// Ends the engine recorded for the user, if it still runs, and returns once it has ended: a
// user has one engine at a time, whichever helper started it. Fails with `command_failed` when
// it did not end.
Status end_user_engine(const HelperUser& user);

// Whether the engine recorded for the user still runs: the very process recorded, whichever of
// her helpers started it.
bool user_engine_runs(const HelperUser& user);

// Removes the engine's files (profile, credentials, log, PID, status) from the user's run folder.
void remove_run_files(const HelperUser& user);

// A start's hold on the machine's one tunnel, from its last one-engine check until its engine is
// recorded (or it gives up): of two users' starts only one passes the check, also when the other
// checked before and was then held up. Taken only for steps no user can stretch (never across
// the look-up of the profile's names, nor a waited run), so it is held for moments.
class EngineStartLock {
 public:
  struct Held;  // the platform's
  EngineStartLock() = default;
  explicit EngineStartLock(Held* held) : held_(held) {}

  // Lets the next start go, also where a process started meanwhile kept a copy of the handle.
  void release() { held_.reset(); }

 private:
  struct LetGo {
    void operator()(Held* held) const;
  };
  std::unique_ptr<Held, LetGo> held_;
};

// How long a start waits for another start's hold: one held longer has been stopped.
inline constexpr std::chrono::seconds kEngineStartLockLimit{5};

// Takes the machine's start lock within kEngineStartLockLimit. Linux: the exclusive lock of
// /run/harrowlyne/start-lock (root's, never through a link). Windows: nothing is held (its engine
// host looks no name up, so its check and its start follow each other). Failures are `io`.
Result<EngineStartLock> lock_engine_starts();

// Whether the engine recorded for any other user than `user` still runs, detached or waited
// for. One live engine per machine holds the tunnel device, also between its tries (its restart
// pause, or before its server's push), when it holds none. Only the helper's own folders and
// records count (Linux: the root-owned ones under /run/harrowlyne, never through a link).
bool another_users_engine_runs(const HelperUser& user);

// What keeps a start of the user's from the tunnel device while no engine recorded for her runs.
enum class TunnelHolder {
  None,
  UsersWaitedRun,      // a waited run of hers, which another of her sessions waits for
  AnotherUsersEngine,  // an engine a helper runs for another user
  UnknownProgram,      // a process no helper recorded holds the device (an engine run by hand)
};

// What holds the tunnel device, or will, for a start of `user`'s: asked under the start lock,
// where every engine a helper started is recorded, detached or waited for. Told by the records
// alone, never by looking into other processes (which any user can make as many of, with as many
// descriptors, as she likes): a device held with no record to explain it is held by a program no
// helper started, once it stays held for longer than the moments the helper's own processes hold
// it (a guard setting it down, a helper making it). Costs the same whatever any user runs.
TunnelHolder tunnel_holder_for(const HelperUser& user);

}  // namespace hl
