#pragma once
// What the files of the Linux engine host (engine_host.h) share. One file a role:
// user_files_linux.cpp the user's file identity and the access lists of root's files for her;
// run_folder_linux.cpp the run folder and the records in it; remote_lookup_linux.cpp the
// profile's names looked up as the user; engine_start_linux.cpp and engine_stop_linux.cpp the
// engine's start and stop; engine_start_lock_linux.cpp the machine's start lock and the
// one-engine check; helper_lifetime_linux.cpp the helper's tie to its client.

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "privileged/engine_host.h"
#include "privileged/helper_user.h"

namespace hl {

// Through syscall(): Debian's glibc 2.36 declares these without C linkage for C++.
inline int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
inline int signal_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

// Waits for the child `pid` to end, through interruptions by signals.
inline pid_t wait_child(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// The parent-death signal is cleared whenever the file-system identity changes, so it is set again
// after every switch. A parent that ended in between is seen on the channel, which it held.
void keep_ending_with_parent();

// What the user gets of one of root's files in its run folder, and root keeps: the engine's output
// is read, the folder is only passed through (its names, sizes and times stay root's).
struct UserAccess {
  std::uint16_t root;
  std::uint16_t user;
};
constexpr UserAccess kUserReads{6, 4};
constexpr UserAccess kUserPasses{7, 1};

// Lets the user alone have `access` to the open file or folder, which root owns with the mode
// `access.root` alone: through an access-list entry for the user where the file system keeps them,
// else through the user's primary group when that group is the user's alone. Otherwise it stays
// root's alone (the client then cannot follow the engine's output). A primary group shared by many
// users would show every one of them the engine's log.
Status let_user_in(int fd, const HelperUser& user, UserAccess access);

// Holds the lock of the open run folder until it is closed: a start making the folder over to its
// engine and the guard of the engine before clearing it take turns.
void hold_run_folder(int folder);

// Creates `name` in the open folder `dir` anew (an entry of that name is removed first, never
// followed), owned by `uid`:`gid` with `mode`, holding `content`. Failures are `io`.
Status write_new_file(int dir, std::string_view name, std::string_view content, uid_t uid,
                      gid_t gid, mode_t mode = 0600);

// The descriptor the engine finds its credentials at (engine_credentials_argument).
constexpr int kCredentialsFd = 3;

struct RecordedEngine {
  EngineRecord record;
  UniqueFd pidfd;  // pins the very process that was recorded
};

// The process recorded for the user in `record_name`, while that very process still runs.
std::optional<RecordedEngine> recorded_process(const HelperUser& user,
                                               std::string_view record_name);
// The engine recorded for the user, while that very process still runs.
std::optional<RecordedEngine> recorded_engine(const HelperUser& user);

// Where a waited run of the user's engine is recorded while it lasts (record_waited_run).
inline constexpr std::string_view kRunWaitedRecord = "waited-engine";

// Whether the process recorded in `record_name` of the open run folder still runs: the very
// process recorded, not one that took its PID over, and not one that has ended unreaped.
bool recorded_process_runs_in(int folder, std::string_view record_name);

// Whether the process recorded in `record_name` of the user's run folder still runs.
bool users_recorded_process_runs(const HelperUser& user, std::string_view record_name);

}  // namespace hl
