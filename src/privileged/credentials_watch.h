#pragma once
// Where the engine must read the user's VPN credentials from a file (Windows), the helper's copy
// is needed only until the engine has used them. Once the engine's log shows the tunnel up or a
// failure, or once the engine exits, the copy is removed, so that the secret does not sit on disk
// for the life of the tunnel (the engine keeps it in memory for renegotiations). Linux hands the
// credentials over through a pipe instead (engine_credentials_argument) and needs no copy; the log
// markers serve both.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "privileged/helper_user.h"

namespace hl {

// Held while a new copy is written: a watcher of an earlier engine then never removes the new copy.
std::unique_lock<std::mutex> begin_credentials_copy();

// Watches the engine `pid` in the background and removes the current copy of `user`'s credentials
// when it settles, or after `limit` at the latest. Returns at once.
void forget_credentials_when_engine_settles(
    const HelperUser& user, std::uint32_t pid,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

// What the platform backend does for the watch: returns once the engine's log shows it settled
// (read with engine_log_settled), the engine has exited, or `limit` has passed.
void wait_until_engine_settles(const HelperUser& user, std::uint32_t pid,
                               std::chrono::milliseconds limit);

// Adds the next `chunk` read from the engine's log to `tail` (what is kept of the reads so far) and
// tells whether a line after which the engine no longer reads its credentials has appeared: the
// tunnel is up, or the engine gave up.
bool engine_log_settled(std::string& tail, std::string_view chunk);

}  // namespace hl
