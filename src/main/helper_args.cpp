#include "main/helper_args.h"

#include <algorithm>

namespace hl {

std::optional<HelperArguments> scan_helper_arguments(std::span<const std::string> args) {
  const auto it = std::find(args.begin(), args.end(), kPrivilegedHelperSwitch);
  if (it == args.end()) return std::nullopt;
  // Only the first switch counts: one without three followers means window mode, even when a
  // later switch would have had enough.
  const auto rest = static_cast<std::size_t>(args.end() - it) - 1;
  if (rest < 3) return std::nullopt;
  HelperArguments out;
  if (it[1] != "-") out.config_dir = it[1];
  out.spare_arg = it[2];
  out.pipe_name = it[3];
  return out;
}

}  // namespace hl
