/*
 * Reports whether the current process token is elevated, and that elevation can always be
 * requested.
 */
#include "core/windows/win32.h"
#include "platform/elevation.h"

namespace hl {

bool is_elevated() {
  HANDLE raw = nullptr;
  // A token that cannot be opened, or a failed query below, counts as not elevated.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const win32::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// The system's own prompt is always there.
bool elevation_available() {
  return true;
}

}  // namespace hl
