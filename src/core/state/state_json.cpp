/*
 * Writes the live status compactly through its schema, and an absent one as null.
 */
#include "core/state/state_json.h"

namespace hl {

std::string connection_status_json(const ConnectionStatus& status) {
  return json::to_string(status);
}

std::string connection_status_json(const std::optional<ConnectionStatus>& status) {
  return json::to_string(status);
}

}  // namespace hl
