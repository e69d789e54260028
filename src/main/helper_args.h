#pragma once
// The one choice the process makes before anything else: window application or privileged helper.

#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// the switch and takes the three that follow it, when exactly three do. Nothing otherwise.
std::optional<HelperArguments> scan_helper_arguments(std::span<const std::string> args);

// True when the switch is among `args`. With any number of arguments after it but three it is an
// error: the elevation prompt lets a user run the program as root with the switch first, and
// nothing but the helper may run so.
bool names_helper_switch(std::span<const std::string> args);

// Exit code and message of a switch with the wrong number of arguments.
inline constexpr int kHelperUsageExitCode = 2;
inline constexpr std::string_view kHelperUsageMessage =
    "harrowlyne: --privileged-helper takes exactly three arguments: the engine's working folder "
    "(or -), one that is not used, and the helper's channel name";

// Why the window application may not run in this process, if it may not: it was started through
// the elevation prompt, or runs with root's rights for a user who has not them.
std::optional<std::string> elevated_window_refusal();

}  // namespace hl
