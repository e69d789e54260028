// The in-app notifications: listed, all marked read, one dismissed, all cleared. Each change and
// the write of the state file that follows it happen in one hold of the state lock; a failed write
// keeps the change in memory for the next one.

#include <algorithm>

#include "app/state_ops.h"
#include "commands/commands.h"
#include "core/state/state_file.h"

namespace hl::commands {

Result<std::vector<Notification>> notifications(const CommandEnv& env) {
  return env.ctx->state.lock()->notifications;
}

Result<std::vector<Notification>> mark_notifications_read(const CommandEnv& env) {
  auto state = env.ctx->state.lock();
  for (Notification& notification : state->notifications)
    notification.read = true;
  (void)save_app_state(env.ctx->state_path, *state);
  return state->notifications;
}

Result<std::vector<Notification>> clear_notifications(const CommandEnv& env) {
  return wipe_notifications(env.ctx);
}

Result<std::vector<Notification>> dismiss_notification(const CommandEnv& env,
                                                       std::uint64_t notification_id) {
  auto state = env.ctx->state.lock();
  std::erase_if(state->notifications, [&](const Notification& notification) {
    return notification.id == notification_id;
  });
  (void)save_app_state(env.ctx->state_path, *state);
  return state->notifications;
}

}  // namespace hl::commands
