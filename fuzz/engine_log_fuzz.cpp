// The readers of the engine's log, whose lines quote what a VPN server sends: the client's (the
// success and failure lines, the reason and excerpt shown to the user, the PID file) and the tunnel
// guard's, which as root takes the profile's own and the pushed DNS options from it. The input is a
// profile, a NUL byte, then the log (no NUL: the log alone, with an empty profile). Besides the
// sanitizers' faults: the guard only ever holds resolver addresses and DNS names, and a failure
// reason is a sentence.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/engine_log_line.h"
#include "privileged/profile_check.h"
#include "services/openvpn/engine_log.h"
#include "services/openvpn/tunnel_events.h"
#include "tunnel_dns_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view profile;
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    profile = input.substr(0, nul);
    input.remove_prefix(nul + 1);
  }

  // The guard: the log's lines as its reader cuts them.
  hl::ProfileFacts facts;
  if (hl::check_profile_directives(profile, &facts)) facts = {};
  hl::PushedDnsLog guard(facts.pull, facts.dns);
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (guard.read_line(line)) check_tunnel_dns(guard.pushed());
    start = end + 1;
  }

  // The client: the log as text.
  const std::string text = hl::decode_utf8_lossy(input);
  (void)hl::find_openvpn_failure_line(text);
  const std::string reason = hl::openvpn_failure_reason(text);
  HL_FUZZ_CHECK(reason.empty() || reason.ends_with('.'));
  (void)hl::openvpn_log_excerpt(text);
  (void)hl::openvpn_log_message(text.substr(0, text.find('\n')));
  (void)hl::last_tunnel_event(input);
  // The lines of a log read in two pieces are those of the log read whole, wherever it was cut.
  const auto lines_of = [](std::initializer_list<std::string_view> reads) {
    hl::LogLineSplitter splitter;
    std::string lines;
    for (const std::string_view read : reads) {
      splitter.feed(read, [&](std::string_view line) {
        lines += line;
        lines += '\n';
      });
    }
    return lines;
  };
  const std::size_t cut = input.size() / 2;
  HL_FUZZ_CHECK(lines_of({input}) == lines_of({input.substr(0, cut), input.substr(cut)}));
  if (const auto pid = hl::parse_openvpn_pid(input)) {
    HL_FUZZ_CHECK(hl::parse_openvpn_pid(std::to_string(*pid)) == pid);
  }
  return 0;
}
