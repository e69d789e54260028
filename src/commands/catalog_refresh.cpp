/*
 * Decides from the stored state whether the server catalogue needs a sync, and syncs it if so,
 * turning a failure into a notification.
 */
#include "commands/catalog_refresh.h"

#include "app/state_ops.h"

namespace hl::commands {

bool catalog_is_stale(const AppState& state, std::int64_t now_unix) {
  if (state.profiles.empty() || !state.catalog_synced_at) return true;
  const std::int64_t synced = *state.catalog_synced_at;
  if (synced > now_unix) return true;
  // Unsigned, so two far-apart stored times cannot overflow the difference.
  const std::uint64_t age =
      static_cast<std::uint64_t>(now_unix) - static_cast<std::uint64_t>(synced);
  // Synced at 1000: at 2800 the age is 1800 and the catalogue is fresh; at 2801 it is 1801 and
  // stale.
  return age >= static_cast<std::uint64_t>(kCatalogStaleAfter);
}

void refresh_catalog_if_stale(const AppContext& ctx) {
  bool stale = false;
  {
    // The state lock covers only the check; the sync runs after it is released.
    auto state = ctx->state.lock();
    stale = catalog_is_stale(*state, ctx->clock.now_unix());
  }
  if (!stale) return;
  Result<std::size_t> synced = sync_server_catalog(ctx);
  if (synced) return;
  push_notification(ctx, "error", "Server list unavailable",
                    display_app_error(synced.error()) + " Check your connection and refresh.");
}

}  // namespace hl::commands
