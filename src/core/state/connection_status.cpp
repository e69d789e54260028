/*
 * Maps each connection state to its lowercase JSON name.
 */
#include "core/state/connection_status.h"

namespace hl {

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected:
      return "disconnected";
    case ConnectionState::Connecting:
      return "connecting";
    case ConnectionState::Connected:
      return "connected";
    case ConnectionState::Disconnecting:
      return "disconnecting";
    case ConnectionState::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which reads as "error".
  return "error";
}

}  // namespace hl
