#pragma once
// The engine's command line. Every option is on the privileged helper's list, every path lies in
// the working folder, and "--log" comes first so that the engine's complaints about the profile
// land in the log instead of a standard error nobody reads.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

// Asks whether the engine knows an option (its name without the leading dashes).
using OptionProbe = std::function<bool(std::string_view option)>;

// In order: "--log", "--config", "--auth-user-pass", "--writepid", "--status" (interval 1) with the
// working files; one connection attempt with a 15 s time-out; verbosity 3; the platform's device
// arguments; the block-outside-DNS arguments when `block_outside_dns` is set; then, each only when
// `supports` says the engine knows it (asked once each, in this order): the data-cipher list with
// its fallback, "--disable-dco", and "--pull-filter ignore" for the renegotiation limits a server
// may push and for the directives the platform's engine rejects.
std::vector<std::string> build_openvpn_arguments(const std::filesystem::path& working_folder,
                                                 bool block_outside_dns,
                                                 const OptionProbe& supports);

}  // namespace hl
