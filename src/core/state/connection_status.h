#pragma once
// The live connection record the interface polls, and its state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

enum class ConnectionState : std::uint8_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  Error = 4,
};

// "disconnected", "connecting", "connected", "disconnecting" or "error".
std::string_view connection_state_name(ConnectionState state);

// Fields in declared order, the key order of its JSON form. The member initialisers are the default
// record: disconnected, nothing known, counters 0, not protected.
struct ConnectionStatus {
  ConnectionState state = ConnectionState::Disconnected;
  std::optional<std::string> profile_id;
  std::optional<std::string> interface;
  std::optional<std::int64_t> since;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::optional<std::int64_t> latest_handshake;
  std::optional<std::string> error;
  std::optional<std::string> protocol;
  std::optional<std::string> local_ip;
  std::optional<std::string> public_ip;
  std::optional<std::string> public_location;
  bool is_protected = false;  // JSON key "protected", a reserved word in C++

  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

}  // namespace hl
