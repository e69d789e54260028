#include "privileged/helper_user.h"

namespace hl {

// Elevation keeps the user's own account, so the helper serves the user it runs as: the pipe's
// security descriptor and the client check compare that user's SID, and no numbers are needed.
Result<HelperUser> helper_user() {
  return HelperUser{};
}

}  // namespace hl
