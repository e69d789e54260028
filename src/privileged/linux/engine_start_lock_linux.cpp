#include "privileged/linux/engine_host_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/tunnel_device.h"
#include "privileged/linux/run_root.h"

namespace hl {
namespace {

// The most run folders a start looks through: the helper makes one for each user who has
// connected since the machine started.
constexpr int kMaxRunFolders = 4096;

// Whether the open folder is one of the helper's: root's, a folder, and written by root alone.
bool root_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool another_users_engine_runs(const HelperUser& user) {
  auto root = open_helper_run_root();
  if (!root.ok()) return false;
  // A listing of its own: the folder's descriptor keeps its own place.
  UniqueFd listed(::openat(root->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
  if (listing == nullptr) return false;
  (void)listed.release();  // the listing's now
  const std::string own = std::to_string(user.uid);
  bool found = false;
  for (int left = kMaxRunFolders; !found && left > 0; --left) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    // The run folders are named by the user's number; the socket and the DNS files beside them
    // are not.
    if (name.empty() || name == own ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const UniqueFd folder(
        ::openat(root->get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    found = folder.valid() && root_folder(folder.get()) &&
            (recorded_process_runs_in(folder.get(), kRunRecord) ||
             recorded_process_runs_in(folder.get(), kRunWaitedRecord));
  }
  ::closedir(listing);
  return found;
}

TunnelHolder tunnel_holder_for(const HelperUser& user) {
  if (another_users_engine_runs(user)) return TunnelHolder::AnotherUsersEngine;
  if (users_recorded_process_runs(user, kRunWaitedRecord)) return TunnelHolder::UsersWaitedRun;
  return tunnel_device_held_for_long() ? TunnelHolder::UnknownProgram : TunnelHolder::None;
}

struct EngineStartLock::Held {
  UniqueFd lock;
};

Result<EngineStartLock> lock_engine_starts() {
  HL_TRY(UniqueFd root, open_helper_run_root());
  HL_TRY(UniqueFd lock,
         lock_in_run_root(root.get(), "start-lock", "start lock", kEngineStartLockLimit));
  return EngineStartLock(new EngineStartLock::Held{std::move(lock)});
}

void EngineStartLock::LetGo::operator()(Held* held) const {
  // The lock is the open file's, which a process forked meanwhile (the engine's middle one)
  // shares until it ends: let go of it outright, not only of this descriptor.
  ::flock(held->lock.get(), LOCK_UN);
  delete held;
}

}  // namespace hl
