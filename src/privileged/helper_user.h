#pragma once
// The one user an elevated helper serves.

#include <cstdint>

#include "core/result.h"

namespace hl {

struct HelperUser {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  friend bool operator==(const HelperUser&, const HelperUser&) = default;
};

// Linux: the uid the elevation prompt recorded (PKEXEC_UID) or, when a root client started the
// helper directly, the helper's own real uid; the group is that user's primary group. Fails with
// `io` when PKEXEC_UID is not a decimal uid.
Result<HelperUser> helper_user();

}  // namespace hl
