#include "privileged/engine_host.h"

namespace hl {

// Nothing is looked up: the engine's own DNS block on Windows lets the engine's lookups through,
// so its names stay its own to look up, as before.
std::vector<std::vector<std::string>> look_up_remotes(const HelperUser& /*user*/,
                                                      const std::vector<RemoteLookup>& lookups,
                                                      std::chrono::milliseconds /*limit*/) {
  return std::vector<std::vector<std::string>>(lookups.size());
}

}  // namespace hl
