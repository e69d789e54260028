#include "privileged/engine_host.h"
#include "services/openvpn/engine_control.h"

namespace hl {

// The helper keeps the engine's files in the run folder of the account it runs as, which
// elevation keeps: this client's own.
std::filesystem::path platform_engine_folder(const std::filesystem::path& /*working_folder*/) {
  return run_folder_path(HelperUser{});
}

}  // namespace hl
