/*
 * On Linux the token is stored as given: protect and unprotect both return an unchanged copy.
 */
#include "core/session_token.h"

namespace hl {

Result<std::string> protect_session_token(std::string_view token) {
  return std::string(token);
}

std::optional<std::string> unprotect_session_token(std::string_view stored) {
  return std::string(stored);
}

}  // namespace hl
