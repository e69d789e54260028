#pragma once
// Keeping the stored profiles in step with the service's catalogue after sign-in.

#include <cstdint>

#include "app/app_context.h"
#include "core/state/records.h"

namespace hl::commands {

// Seconds after a sync from which the catalogue is stale.
inline constexpr std::int64_t kCatalogStaleAfter = 1801;

// Stale when no profile is stored, it was never synced, the sync is 1801 s or more old, or its time
// lies in the future (a clock set back must not keep an old catalogue for ever, D28).
bool catalog_is_stale(const AppState& state, std::int64_t now_unix);

// Re-syncs a stale catalogue; a failure becomes an "error" notification, never the caller's.
void refresh_catalog_if_stale(const AppContext& ctx);

}  // namespace hl::commands
