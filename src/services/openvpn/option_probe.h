#pragma once
// Asking the engine which options it knows: its "--help" text, run in the client's own process
// (no privileges needed), looked at for the option's name. Nothing is cached, so an engine updated
// while the client runs is asked afresh at the next connect.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// An engine that does not answer within this time counts as knowing nothing (it is killed).
inline constexpr std::chrono::milliseconds kOptionProbeTimeout = std::chrono::seconds(10);

// Runs `engine --help` without input and returns its standard output followed by its standard
// error, each decoded lossily; none when it cannot be run or does not end within `timeout`.
std::optional<std::string> run_engine_help(const std::filesystem::path& engine,
                                           std::chrono::milliseconds timeout = kOptionProbeTimeout);

// True when the help text contains `option` (without its dashes, case-sensitive).
bool help_mentions_option(std::string_view help_text, std::string_view option);

// The located engine's answer; false without an engine.
bool openvpn_supports_option(std::string_view option);

}  // namespace hl
