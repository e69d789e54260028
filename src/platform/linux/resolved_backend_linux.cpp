#include <net/if.h>
#include <sys/socket.h>

#include "platform/linux/resolver_backends.h"

namespace hl {
namespace {

constexpr const char* kResolved = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kResolvedManager = "org.freedesktop.resolve1.Manager";

void append_index(DBusMessageIter& arguments, std::uint32_t index) {
  const dbus_int32_t value = static_cast<dbus_int32_t>(index);
  dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &value);
}

void append_servers(DBusMessageIter& arguments, const std::vector<ResolverAddress>& servers) {
  DBusMessageIter list;
  dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "(iay)", &list);
  for (const ResolverAddress& server : servers) {
    DBusMessageIter entry;
    DBusMessageIter bytes;
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &entry);
    const dbus_int32_t family = server.ipv6 ? AF_INET6 : AF_INET;
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &family);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
    const unsigned char* data = server.bytes.data();
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, server.ipv6 ? 16 : 4);
    dbus_message_iter_close_container(&entry, &bytes);
    dbus_message_iter_close_container(&list, &entry);
  }
  dbus_message_iter_close_container(&arguments, &list);
}

void append_domain(DBusMessageIter& list, const char* name, bool routing_only) {
  DBusMessageIter entry;
  dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
  const dbus_bool_t routing = routing_only ? TRUE : FALSE;
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_BOOLEAN, &routing);
  dbus_message_iter_close_container(&list, &entry);
}

// True while `link` still names the same interface: an index whose link is gone, or now belongs to
// another, has nothing of this product's left.
bool link_still_there(const TunnelLink& link) {
  char name[IF_NAMESIZE] = {};
  return link.index != 0 && ::if_indextoname(link.index, name) != nullptr && link.name == name;
}

class ResolvedBackend final : public ResolverBackend {
 public:
  DnsManager manager() const override { return DnsManager::SystemdResolved; }

  Status apply(const TunnelLink& link, const TunnelDns& dns) override {
    if (!link_still_there(link))
      return AppError::command("the tunnel's link " + link.name + " is gone");
    HL_TRY(SystemBus bus, SystemBus::connect());
    HL_TRY_VOID(call(bus, "SetLinkDomains", [&](DBusMessageIter& arguments) {
      append_index(arguments, link.index);
      DBusMessageIter list;
      dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "(sb)", &list);
      for (const std::string& domain : dns.domains)
        append_domain(list, domain.c_str(), false);
      // The routing domain "~.": every name is routed to this link's servers.
      if (dns.exclusive) append_domain(list, ".", true);
      dbus_message_iter_close_container(&arguments, &list);
    }));
    HL_TRY_VOID(call(bus, "SetLinkDefaultRoute", [&](DBusMessageIter& arguments) {
      append_index(arguments, link.index);
      const dbus_bool_t yes = TRUE;
      dbus_message_iter_append_basic(&arguments, DBUS_TYPE_BOOLEAN, &yes);
    }));
    // The servers go last: the link answers nothing before its domains and route are in place, so
    // no query is sent by half a configuration (a short name searched nowhere, a leak-protected
    // name asked outside).
    return call(bus, "SetLinkDNS", [&](DBusMessageIter& arguments) {
      append_index(arguments, link.index);
      append_servers(arguments, dns.servers);
    });
  }

  Status revert(const TunnelLink& link) override {
    if (!link_still_there(link)) return {};
    HL_TRY(SystemBus bus, SystemBus::connect());
    // Kept for a later try: the manager restores a link's settings when it starts again.
    if (!resolved_running(bus)) return AppError::command("systemd-resolved is not running");
    return call(bus, "RevertLink",
                [&](DBusMessageIter& arguments) { append_index(arguments, link.index); });
  }

 private:
  static Status call(SystemBus& bus, const char* method,
                     const std::function<void(DBusMessageIter&)>& append) {
    return bus.call(kResolved, kResolvedPath, kResolvedManager, method, append);
  }
};

}  // namespace

std::unique_ptr<ResolverBackend> make_resolved_backend() {
  return std::make_unique<ResolvedBackend>();
}

bool resolved_running(SystemBus& bus) {
  return bus.name_has_owner(kResolved);
}

}  // namespace hl
