#pragma once
// What the guard of a tunnel (privileged/tunnel_guard.h) holds at run time, recorded by the guard
// for its user's client: whether the tunnel's DNS is applied, whether leak protection's packet
// filter is held, and which process the guard is. A guard that was killed or stopped cannot say so
// itself, so the client also looks at that process: only a guard that still runs holds anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// The record's name in the helper's run folder for the user (Linux: /run/harrowlyne/<uid>).
inline constexpr std::string_view kDnsGuardStateFile = "dns-guard";

enum class GuardDns {
  Waiting,    // nothing applied yet: the tunnel has not come up, or the guard is not done with it
  Applied,    // the tunnel's resolvers are applied through the system's resolver manager
  NoManager,  // the system has no resolver manager the guard can use
  NoServers,  // neither the profile nor the server named a resolver
  Refused,    // the manager did not take them (the error says why)
};

enum class GuardFilter {
  NotAsked,  // leak protection is off, or the tunnel has not come up yet
  Held,
  Refused,  // the system refused the filter (the error says why)
};

struct DnsGuardState {
  std::uint32_t guard_pid = 0;
  std::uint64_t guard_start = 0;  // the process's start time, as the system counts it
  bool leak_protection = false;
  GuardDns dns = GuardDns::Waiting;
  std::string dns_error;
  GuardFilter filter = GuardFilter::NotAsked;
  std::string filter_error;
  friend bool operator==(const DnsGuardState&, const DnsGuardState&) = default;
};

// One line of JSON.
std::string format_dns_guard_state(const DnsGuardState& state);
// What format_dns_guard_state wrote; none for anything else.
std::optional<DnsGuardState> parse_dns_guard_state(std::string_view text);

// The first line of a failure's text, cut to a length a report's row can show.
std::string short_error_text(std::string_view text);

// How the guard's process looks from outside.
enum class GuardProcess {
  Running,
  Stopped,  // stopped by a signal or a tracer: it holds nothing while it is
  Gone,     // ended (a zombie too), or its PID names another process by now
  // A process runs under its PID, but the system hides it (/proc mounted with hidepid): it may be
  // the guard, or a process that took its PID after the guard was killed.
  Unknown,
};

// From the text of the process's /proc/<pid>/stat, which a guard started at `start` must match.
GuardProcess guard_process_from_stat(std::string_view stat, std::uint64_t start);

struct DnsGuardReading {
  DnsGuardState state;
  GuardProcess process = GuardProcess::Gone;
  friend bool operator==(const DnsGuardReading&, const DnsGuardReading&) = default;
};

// The record of the guard of this process's user's tunnel and how its process looks now; none
// while no tunnel is recorded (and on platforms whose engine needs no guard). Reads two small
// files and starts no process.
std::optional<DnsGuardReading> read_dns_guard();

}  // namespace hl
