// The profile checker, which decides whether root may run the engine on a profile the client
// hands over (and the service wrote). Besides the sanitizers' faults: what it reads of a passing
// profile's DNS is resolver addresses and DNS names only.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "privileged/profile_check.h"
#include "tunnel_dns_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hl::ProfileFacts facts;
  if (!hl::check_profile_directives(text, &facts)) check_tunnel_dns(facts.dns);
  // Each line on its own, as the checker splits it.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    (void)hl::split_profile_line(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
