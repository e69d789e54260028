#pragma once
// The one choice the process makes before anything else: window application or privileged helper.

#include <optional>
#include <span>
#include <string>

namespace hl {

inline constexpr std::string_view kPrivilegedHelperSwitch = "--privileged-helper";

// The three arguments that follow the helper switch.
struct HelperArguments {
  std::optional<std::string> config_dir;  // absent when the argument is exactly "-"
  std::string spare_arg;                  // carried, read by nobody
  std::string pipe_name;

  friend bool operator==(const HelperArguments&, const HelperArguments&) = default;
};

// `args` are the command-line arguments after the program name. Finds the first argument equal to
// the switch and takes the three that follow it; anything after those is ignored. No switch, or
// fewer than three arguments after the first one, means window mode (nothing).
std::optional<HelperArguments> scan_helper_arguments(std::span<const std::string> args);

}  // namespace hl
