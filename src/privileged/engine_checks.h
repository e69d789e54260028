#pragma once
// The checks an "openvpn" request passes before the helper runs the engine as root. The client is
// untrusted: every option comes from a fixed list with its value rules, each at most once, every
// file lies in the engine's working folder, and the profile is read with the engine's own
// tokenising rules against an allow-list of client directives (profile_check.h). A failed check is
// a reason text that the helper sends back as "openvpn request refused: <reason>".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "privileged/profile_check.h"

namespace hl {

// The process-wide slot of the engine's working folder (the "vpn" folder of the client's data
// folder): set once from the helper's first argument, or at start-up in the window application.
void set_config_directory(const std::filesystem::path& folder);
std::optional<std::filesystem::path> config_directory();

// True when the absolute `candidate` lies in `folder` (the folder itself included), compared
// component by component after resolving links, "." and ".."; a candidate that does not exist yet
// counts by its resolved parent. While the folder does not exist nothing lies in it.
bool path_in_config_directory(const std::filesystem::path& folder, std::string_view candidate);

// One option of the engine's command line with the values that follow it.
struct EngineOption {
  std::string name;  // with its leading "--"
  std::vector<std::string> values;
  friend bool operator==(const EngineOption&, const EngineOption&) = default;
};

// The options a checked request asked for, in its order.
struct EngineArguments {
  std::vector<EngineOption> options;
  // The value of one of the options, when given.
  const EngineOption* find(std::string_view name) const;
};

// The argument checks, in order: a configuration folder is set; "--config" is given; every option
// is permitted; every path is in the folder; then the options' shape: the list starts with an
// option, each option has the number of values it takes, appears at most once ("--pull-filter" once
// per distinct rule) and has a permitted value. The result is the parsed options or the reason.
std::variant<EngineArguments, std::string> check_engine_arguments(
    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& folder);

// The highest log level the engine runs at: from the next one up it logs every packet, and at the
// highest their contents. The level when the request gives none.
inline constexpr int kMaxEngineVerbosity = 4;
inline constexpr std::string_view kDefaultEngineVerbosity = "3";

// The engine logs at most this many lines of one kind in a row. Anyone who can send it datagrams
// makes it log a line for each one it rejects; unchecked, they fill its bounded log before it
// says the tunnel is up, and the client and the tunnel guard never learn it.
inline constexpr std::string_view kEngineRepeatedLinesLimit = "100";

// The command line the helper runs: the checked options with every file moved into the helper's run
// folder under its fixed name ("openvpn.conf", "openvpn.log", "openvpn.status", "openvpn.pid"), the
// credentials read from `credentials` (where the helper hands them over, never a file), "--log"
// first, "--nobind" before the profile unless `profile` binds, the log level and the limit of
// repeated lines after the profile (so that the profile's own never apply), and
// "--script-security 1" last. Where the helper itself
// applies leak protection, "--block-outside-dns" is its switch and stays out of the line.
std::vector<std::string> engine_command_line(const EngineArguments& arguments,
                                             const std::filesystem::path& run_folder,
                                             std::string_view credentials,
                                             const ProfileFacts& profile);

// The rules the engine started with engine_command_line() applies to what its server pushes: it
// reads its command line in order, the profile's directives at the place of "--config", so the
// request's "--pull-filter" rules count before or after the profile's by where they stand.
PullRules engine_pull_rules(const EngineArguments& arguments, const ProfileFacts& profile);

}  // namespace hl
