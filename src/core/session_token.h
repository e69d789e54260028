#pragma once
// The session's bearer token as "session.json" keeps it. Linux: as it is, the file being owner-only
// in a private folder. Windows: encrypted for the signed-in user with the system's data protection
// (DPAPI), written as "dpapi:" and base64, so that the file alone gives nobody the token.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace hl {

// The stored form of a token. Fails with `io` when the system cannot protect it.
Result<std::string> protect_session_token(std::string_view token);

// The token from its stored form; none when it cannot be recovered (not in the stored form, made
// for another user or machine, or altered).
std::optional<std::string> unprotect_session_token(std::string_view stored);

}  // namespace hl
