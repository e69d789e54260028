// The user's settings: read, saved whole (switching the autostart entry when the user changed
// it), and one favourite server toggled. Every read-change-write of the settings happens in one
// hold of the state lock, so two changes at once never undo each other (D11).

#include <algorithm>

#include "app/state_ops.h"
#include "commands/commands.h"
#include "platform/autostart.h"

namespace hl::commands {

Result<AppSettings> get_settings(const CommandEnv& env) {
  return read_settings(env.ctx);
}

Result<AppSettings> save_settings(const CommandEnv& env, AppSettings settings) {
  if (!(settings.volume >= 0.0 && settings.volume <= 1.0)) {
    return AppError::invalid_input("Volume must be between 0 and 1.");
  }
  if (settings.schedule_profile_id && settings.schedule_days == 0) {
    return AppError::invalid_input("Pick at least one day for the schedule.");
  }
  // Everything the store would refuse is refused before the autostart entry changes (D11).
  HL_TRY(AppSettings checked, check_settings(std::move(settings)));
  return try_change_settings(env.ctx, [&](AppSettings& stored) -> Status {
    if (checked.connect_on_boot != stored.connect_on_boot) {
      HL_TRY_VOID(set_launch_at_login(checked.connect_on_boot));
    }
    stored = checked;
    return {};
  });
}

Result<AppSettings> toggle_favorite(const CommandEnv& env, std::uint64_t server_id) {
  // Any id may be added: the catalogue plays no part.
  return change_settings(env.ctx, [&](AppSettings& settings) {
    auto& favorites = settings.favorite_servers;
    auto found = std::find(favorites.begin(), favorites.end(), server_id);
    if (found != favorites.end()) {
      favorites.erase(found);
    } else {
      favorites.push_back(server_id);
    }
  });
}

}  // namespace hl::commands
