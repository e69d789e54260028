#pragma once
// A private connection to the system's message bus, at its fixed address: the address is never
// taken from the environment, so whoever starts a process cannot put another bus in its place.

#include <dbus/dbus.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"

namespace hl {

inline constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

class SystemBus {
 public:
  // Failures are `io` with the bus's description.
  static Result<SystemBus> connect();
  ~SystemBus();
  SystemBus(SystemBus&& other) noexcept;
  SystemBus& operator=(SystemBus&&) = delete;
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // Whether a process holds the well-known `name` now (no service is started for it).
  bool name_has_owner(const char* name);

  // Calls `method` of `interface` at `path` of `destination` with the arguments `append` adds, and
  // waits for the answer. A refusal is `command_failed` with the service's message.
  Status call(const char* destination, const char* path, const char* interface, const char* method,
              const std::function<void(DBusMessageIter&)>& append,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  explicit SystemBus(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_ = nullptr;
};

}  // namespace hl
