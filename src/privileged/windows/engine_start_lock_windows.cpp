#include "privileged/windows/engine_host_windows.h"

#include "platform/tunnel_device.h"

namespace hl {

// The engine host looks no name up here: a start's one-engine check and its engine's start
// follow each other, with nothing a user can stretch between them.
struct EngineStartLock::Held {};

Result<EngineStartLock> lock_engine_starts() {
  return EngineStartLock();
}

void EngineStartLock::LetGo::operator()(Held* held) const {
  delete held;
}

bool another_users_engine_runs(const HelperUser& user) {
  // The most run folders a start looks through: one for each user who has connected here.
  constexpr int kMaxRunFolders = 4096;
  const std::filesystem::path own = run_folder_path(user);
  const std::filesystem::path root = own.parent_path();
  if (!check_admin_folder(root).ok()) return false;
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  int left = kMaxRunFolders;
  for (; !error && entries != std::filesystem::directory_iterator() && left > 0;
       entries.increment(error), --left) {
    const std::filesystem::path& folder = entries->path();
    // Only the administrators' folders, never through a link or junction, hold records that count.
    if (folder.filename() == own.filename() || !check_admin_folder(folder).ok()) continue;
    if (engine_recorded_in(folder)) return true;
  }
  return false;
}

// Waited runs are not recorded here: whatever else holds the adapter is not told apart
// (tunnel_device_in_use).
TunnelHolder tunnel_holder_for(const HelperUser& user) {
  if (another_users_engine_runs(user)) return TunnelHolder::AnotherUsersEngine;
  return tunnel_device_held_for_long() ? TunnelHolder::UnknownProgram : TunnelHolder::None;
}

std::optional<EngineRecord> record_waited_run(const HelperUser&, std::uint32_t) {
  return std::nullopt;
}

void forget_waited_run(const HelperUser&, const EngineRecord&) {}

}  // namespace hl
