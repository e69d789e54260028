/*
 * Wraps a private libdbus connection to the fixed system-bus address. connect opens and registers
 * it, the move constructor hands the single connection pointer over, and the destructor closes and
 * releases it only while still owned. call builds a method call, lets the caller's callback append
 * arguments, and blocks for the reply. BusError and MessageRef release the library's error and
 * message objects on every return path.
 */
#include <utility>

#include "platform/linux/system_bus.h"

namespace hl {
namespace {

// Owns a DBusError and frees what it holds.
struct BusError {
  DBusError error;
  BusError() { dbus_error_init(&error); }
  ~BusError() { dbus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  std::string text() const {
    // A set error gives its message, or its name when it has no message; an error that was never
    // set reads as "no answer".
    return dbus_error_is_set(&error) ? std::string(error.message ? error.message : error.name)
                                     : std::string("no answer");
  }
};

// Holds one reference to a message and drops it at scope end; a null message is allowed and left
// alone.
struct MessageRef {
  DBusMessage* message;
  explicit MessageRef(DBusMessage* m) : message(m) {}
  ~MessageRef() {
    if (message != nullptr) dbus_message_unref(message);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
};

}  // namespace

Result<SystemBus> SystemBus::connect() {
  BusError error;
  DBusConnection* connection = dbus_connection_open_private(kSystemBusAddress, &error.error);
  if (connection == nullptr) return AppError::io("could not reach the system bus: " + error.text());
  // Wrapped before registering, so the destructor closes the private connection when registration
  // fails and returns early.
  SystemBus bus(connection);
  // The library must never end the process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!dbus_bus_register(connection, &error.error)) {
    return AppError::io("could not register on the system bus: " + error.text());
  }
  return bus;
}

SystemBus::SystemBus(SystemBus&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

// A private connection is closed before its last reference is dropped; a moved-from bus holds null
// and skips both.
SystemBus::~SystemBus() {
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool SystemBus::name_has_owner(const char* name) {
  BusError error;
  return dbus_bus_name_has_owner(connection_, name, &error.error) != FALSE;
}

Status SystemBus::call(const char* destination, const char* path, const char* interface,
                       const char* method, const std::function<void(DBusMessageIter&)>& append,
                       std::chrono::milliseconds timeout) {
  MessageRef request(dbus_message_new_method_call(destination, path, interface, method));
  if (request.message == nullptr) return AppError::io("out of memory for a bus message");
  // Only a service that already runs is asked; none is started for the call.
  dbus_message_set_auto_start(request.message, FALSE);
  DBusMessageIter arguments;
  dbus_message_iter_init_append(request.message, &arguments);
  // The callback writes its arguments straight into the request before it is sent.
  append(arguments);
  BusError error;
  MessageRef reply(dbus_connection_send_with_reply_and_block(
      connection_, request.message, static_cast<int>(timeout.count()), &error.error));
  // A null reply covers a timeout, a lost connection and an error reply alike; the contents of a
  // successful reply are not read.
  if (reply.message == nullptr) {
    return AppError::command(std::string(destination) + " did not accept " + method + ": " +
                             error.text());
  }
  return {};
}

}  // namespace hl
