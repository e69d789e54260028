#include <unistd.h>

#include <string>

#include "privileged/linux/run_root.h"
#include "services/openvpn/engine_control.h"

namespace hl {

// The helper keeps the engine's files in its run folder for the user it serves, which is this
// process's real user (the elevation prompt records it; a root client serves itself).
std::filesystem::path platform_engine_folder(const std::filesystem::path& /*working_folder*/) {
  return std::filesystem::path(kHelperRunRoot) / std::to_string(::getuid());
}

}  // namespace hl
