#include "privileged/helper_user.h"

namespace hl {

// The helper serves the user of the process that started it (ipc::served_user_sid): the pipe's
// security descriptor, the client check and the owner checks of the user's files compare that
// user's SID, and no numbers are needed.
Result<HelperUser> helper_user() {
  return HelperUser{};
}

}  // namespace hl
