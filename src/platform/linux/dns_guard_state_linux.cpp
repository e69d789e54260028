#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dns_guard_state.h"
#include "platform/file_contents.h"

namespace hl {
namespace {

// The helper's run folder for this process's user, where the guard keeps its record.
std::filesystem::path guard_state_path() {
  return std::filesystem::path("/run/harrowlyne") / std::to_string(::getuid()) /
         std::string(kDnsGuardStateFile);
}

GuardProcess guard_process(const DnsGuardState& state) {
  const auto pid = static_cast<pid_t>(state.guard_pid);
  if (pid <= 0) return GuardProcess::Gone;
  if (const auto stat = read_file_contents("/proc/" + std::to_string(pid) + "/stat")) {
    return guard_process_from_stat(*stat, state.guard_start);
  }
  // /proc mounted to hide other users' processes: that a process runs under the PID is all that
  // can be seen, and any process that took the PID of a killed guard would pass for it.
  return ::kill(pid, 0) == 0 || errno == EPERM ? GuardProcess::Unknown : GuardProcess::Gone;
}

}  // namespace

std::optional<DnsGuardReading> read_dns_guard() {
  const auto text = read_file_contents(guard_state_path());
  if (!text) return std::nullopt;
  auto state = parse_dns_guard_state(*text);
  if (!state) return std::nullopt;
  const GuardProcess process = guard_process(*state);
  return DnsGuardReading{std::move(*state), process};
}

}  // namespace hl
