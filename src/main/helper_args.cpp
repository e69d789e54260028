#include "main/helper_args.h"

#include <algorithm>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace hl {

std::optional<HelperArguments> scan_helper_arguments(std::span<const std::string> args) {
  const auto it = std::find(args.begin(), args.end(), kPrivilegedHelperSwitch);
  if (it == args.end()) return std::nullopt;
  // Only the first switch counts: one without exactly three followers is an error, even when a
  // later switch would have had them.
  const auto rest = static_cast<std::size_t>(args.end() - it) - 1;
  if (rest != 3) return std::nullopt;
  HelperArguments out;
  if (it[1] != "-") out.config_dir = it[1];
  out.spare_arg = it[2];
  out.pipe_name = it[3];
  return out;
}

bool names_helper_switch(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), kPrivilegedHelperSwitch) != args.end();
}

std::optional<std::string> elevated_window_refusal() {
#ifndef _WIN32
  // The prompt leaves the user it approved in PKEXEC_UID; a set-user-ID start shows as an
  // effective user other than the real one.
  if (std::getenv("PKEXEC_UID") != nullptr || ::geteuid() != ::getuid()) {
    return std::string(
        "harrowlyne: the window does not run with rights given through the elevation prompt; "
        "start it as your own user");
  }
#endif
  return std::nullopt;
}

}  // namespace hl
