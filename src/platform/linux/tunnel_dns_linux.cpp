/*
 * Picks which DNS manager the tunnel's resolver settings go through and builds the matching
 * backend. systemd-resolved is chosen when resolv.conf points only at its local listener and the
 * service is seen running over the system bus; otherwise an installed resolvconf is used, the
 * Debian one only when resolv.conf links to its output; failing all, there is none.
 */
#include <filesystem>

#include "core/text.h"
#include "platform/file_contents.h"
#include "platform/linux/resolver_backends.h"

namespace hl {
namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
// Debian's resolvconf writes here; it is in use only where /etc/resolv.conf links to it.
constexpr const char* kDebianResolvconfOutput = "/run/resolvconf/resolv.conf";

// True when the system's resolver configuration sends every lookup to systemd-resolved's local
// listener (127.0.0.53, or 127.0.0.54 in its proxy mode).
bool resolv_conf_uses_resolved() {
  const auto text = read_file_contents(kResolvConf);
  if (!text) return false;
  // A file with no nameserver line gives false, as does any line naming another server.
  bool any = false;
  for (std::string_view line : split_lines(*text)) {
    line = trim_unicode(line);
    // Lines are trimmed first, so indented entries count, while a commented-out "#nameserver" line
    // is skipped.
    if (!line.starts_with("nameserver")) continue;
    const std::string_view address =
        trim_unicode(line.substr(std::string_view("nameserver").size()));
    if (address != "127.0.0.53" && address != "127.0.0.54") return false;
    any = true;
  }
  return any;
}

bool resolv_conf_links_to(const char* target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(kResolvConf, ec)) return false;
  // weakly_canonical follows the whole chain of links, so a relative link still matches the
  // absolute target; any error gives false.
  return std::filesystem::weakly_canonical(kResolvConf, ec) == target && !ec;
}

}  // namespace

DnsManager detect_dns_manager() {
  if (resolv_conf_uses_resolved()) {
    if (auto bus = SystemBus::connect(); bus.ok() && resolved_running(*bus)) {
      return DnsManager::SystemdResolved;
    }
  }
  if (const auto resolvconf = installed_resolvconf()) {
    if (resolvconf->flavour == DnsManager::Openresolv) return DnsManager::Openresolv;
    if (resolv_conf_links_to(kDebianResolvconfOutput)) return DnsManager::DebianResolvconf;
  }
  return DnsManager::None;
}

bool tunnel_dns_available() {
  return detect_dns_manager() != DnsManager::None;
}

std::unique_ptr<ResolverBackend> make_resolver_backend(DnsManager manager) {
  switch (manager) {
    case DnsManager::SystemdResolved:
      return make_resolved_backend();
    case DnsManager::Openresolv:
    case DnsManager::DebianResolvconf:
      // The installed flavour is checked again, so a manager asked for but not installed now falls
      // back to the null backend.
      if (const auto resolvconf = installed_resolvconf();
          resolvconf && resolvconf->flavour == manager) {
        return make_resolvconf_backend(manager, resolvconf->path);
      }
      break;
    case DnsManager::None:
      break;
  }
  return make_null_resolver_backend();
}

}  // namespace hl
