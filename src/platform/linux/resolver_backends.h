#pragma once
// The resolver managers of Linux, behind ResolverBackend (platform/tunnel_dns.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/linux/system_bus.h"
#include "platform/tunnel_dns.h"

namespace hl {

// systemd-resolved, through its D-Bus interface: the link's servers and search domains; "~." and
// the default route for DNS when exclusive, so that no query leaves by another link.
std::unique_ptr<ResolverBackend> make_resolved_backend();
// Whether systemd-resolved holds its name on the bus.
bool resolved_running(SystemBus& bus);

// resolvconf at `program`: openresolv (exclusive through its -x) or Debian's (which has no
// exclusive mode: the tunnel's record is ordered first). A run that takes longer than `limit` is
// killed and fails.
std::unique_ptr<ResolverBackend> make_resolvconf_backend(
    DnsManager flavour, std::filesystem::path program,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// The installed resolvconf: a root-controlled program at its usual place that is not
// systemd-resolved's stand-in (resolvectl), and which of the two kinds it is.
struct ResolvconfProgram {
  std::filesystem::path path;
  DnsManager flavour = DnsManager::None;
};
std::optional<ResolvconfProgram> installed_resolvconf();

}  // namespace hl
