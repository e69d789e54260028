#pragma once
// One row of the location list. The context keeps the rows the list command answered last, so the
// latency probes can find a server's host; the command layer owns how a row is built and written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hl {

// Fields in the order of the row's JSON keys.
struct ServerListEntry {
  std::string id;
  std::string city;
  std::string country_code;
  std::string host;
  std::vector<std::string> protocols;
  std::optional<std::string> flag;
  std::optional<std::uint64_t> latency_ms;
  bool imported = false;
  std::optional<std::uint64_t> server_id;
  bool favorite = false;
  bool connected = false;

  friend bool operator==(const ServerListEntry&, const ServerListEntry&) = default;
};

}  // namespace hl
