#pragma once
// The connection commands' own pieces.

#include <optional>
#include <string>
#include <vector>

#include "core/state/records.h"

namespace hl::commands {

// The first profile whose id is exactly `profile_id` (same bytes, same case); none without an id.
std::optional<StoredProfile> find_stored_profile(std::vector<StoredProfile> profiles,
                                                 const std::optional<std::string>& profile_id);

}  // namespace hl::commands
