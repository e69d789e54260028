#pragma once
// Asking the engine which options it knows: its "--help" text, run in the client's own process
// (no privileges needed), looked at for the option's name. One run answers every option, and its
// text is kept while the engine's file stays the same (device, inode, time of change and size), so
// an engine updated while the client runs is asked afresh at the next connect.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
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

// What tells one file from another, and from itself before a change: a replaced or rewritten
// engine differs in at least one field.
struct ExecutableIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;  // the status change time, which every write and rename moves
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
};

// None when the file cannot be looked at.
std::optional<ExecutableIdentity> executable_identity(const std::filesystem::path& file);

// The engine's help text, run once per engine file: kept while the file's identity stays the same.
// A run that fails is not kept.
class EngineHelpCache {
 public:
  std::optional<std::string> help(const std::filesystem::path& engine);
  bool supports(const std::filesystem::path& engine, std::string_view option);

 private:
  std::mutex mutex_;  // held through a run: a second asker waits for its answer
  std::filesystem::path engine_;
  std::optional<ExecutableIdentity> identity_;
  std::string text_;
};

// The located engine's answer, through the process's cache; false without an engine.
bool openvpn_supports_option(std::string_view option);

}  // namespace hl
