/*
 * Works out which user the helper serves: the uid in PKEXEC_UID if that is set, else the real uid,
 * with that user's primary group taken from the password database.
 */
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "privileged/helper_user.h"

namespace hl {

Result<HelperUser> helper_user() {
  HelperUser user;
  if (const char* recorded = std::getenv("PKEXEC_UID")) {
    const std::string_view text(recorded);
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // The whole text must be digits that fit: "1000x" leaves end short, and an overflowing value
    // sets ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return AppError::io("PKEXEC_UID is not a user id");
    }
    user.uid = uid;
  } else {
    user.uid = static_cast<std::uint32_t>(::getuid());
  }
  // With no password entry for the uid, the gid falls back to the uid.
  user.gid = user.uid;
  if (const passwd* entry = ::getpwuid(static_cast<uid_t>(user.uid))) {
    user.gid = static_cast<std::uint32_t>(entry->pw_gid);
  }
  return user;
}

}  // namespace hl
