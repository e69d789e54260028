// The profile checker, which decides whether root may run the engine on a profile the client
// hands over (and the service wrote). Besides the sanitizers' faults: what it reads of a passing
// profile's DNS is resolver addresses and DNS names only; its remotes pinned to addresses, it
// passes as it did and says the same, and only DNS names were looked up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "privileged/profile_check.h"
#include "privileged/profile_remotes.h"
#include "tunnel_dns_check.h"

namespace {

void check_pinned(std::string_view text, const hl::ProfileFacts& facts) {
  std::size_t asked = 0;
  const auto pinned =
      hl::pin_remote_addresses(text, [&](const std::vector<hl::RemoteLookup>& lookups) {
        asked += lookups.size();
        for (const hl::RemoteLookup& lookup : lookups)
          HL_FUZZ_CHECK(hl::normalize_dns_name(lookup.name) == lookup.name);
        return std::vector<std::vector<std::string>>(lookups.size(), {"192.0.2.1", "2001:db8::1"});
      });
  HL_FUZZ_CHECK(asked <= hl::kMaxRemoteLookups);
  // Refused only for a profile past the bounds as written.
  if (!pinned.ok()) return;
  HL_FUZZ_CHECK(pinned->size() <= hl::kMaxProfileBytes);
  hl::ProfileFacts again;
  HL_FUZZ_CHECK(!hl::check_profile_directives(*pinned, &again));
  HL_FUZZ_CHECK(again.binds == facts.binds && again.pull == facts.pull && again.dns == facts.dns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hl::ProfileFacts facts;
  if (!hl::check_profile_directives(text, &facts)) {
    check_tunnel_dns(facts.dns);
    check_pinned(text, facts);
  }
  // Each line on its own, as the checker splits it.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    (void)hl::split_profile_line(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
