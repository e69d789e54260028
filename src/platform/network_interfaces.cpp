/*
 * Answers interface lookups by matching names against an InterfaceTable. A name is first checked
 * by is_valid_interface_name, then compared with the listed names ignoring ASCII case. The table's
 * own spelling, not the caller's, is what later calls to counters and attached receive.
 * StaticInterfaceTable serves fixed rows for tests, and the overloads without a table build a
 * fresh system table for each call and run the same matching. An unreadable table yields no match
 * and counters of zero.
 */
#include "platform/network_interfaces.h"

#include "core/text.h"

namespace hl {

StaticInterfaceTable StaticInterfaceTable::unreadable() {
  StaticInterfaceTable table;
  table.readable_ = false;
  return table;
}

std::optional<std::vector<std::string>> StaticInterfaceTable::names() const {
  if (!readable_) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_)
    out.push_back(row.name);
  return out;
}

std::optional<TrafficCounters> StaticInterfaceTable::counters(const std::string& name) const {
  if (!readable_) return std::nullopt;
  for (const Row& row : rows_) {
    // The match is exact and case-sensitive, since callers pass the spelling that names returned;
    // with duplicate names the first row wins.
    if (row.name == name) return row.counters;
  }
  return std::nullopt;
}

bool StaticInterfaceTable::attached(const std::string& name) const {
  for (const Row& row : rows_) {
    if (row.name == name) return row.attached;
  }
  return false;
}

bool is_valid_interface_name(std::string_view name) {
  if (name.empty() || name.size() > 256 || !is_valid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Control bytes, DEL and both path separators are refused byte by byte; every byte of a
    // multibyte UTF-8 sequence is 0x80 or above, so those bytes pass this test.
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

namespace {

std::optional<std::string> first_equal_ignoring_case(const InterfaceTable& table,
                                                     std::string_view name,
                                                     bool attached_only = false) {
  auto names = table.names();
  if (!names) return std::nullopt;
  for (std::string& row : *names) {
    // With attached_only, a detached match is skipped and the search goes on, so a later attached
    // spelling that differs only in case can still win.
    if (equals_ignoring_ascii_case(row, name) && (!attached_only || table.attached(row))) {
      return std::move(row);
    }
  }
  return std::nullopt;
}

}  // namespace

bool network_interface_exists(const InterfaceTable& table, std::string_view name) {
  if (!is_valid_interface_name(name)) return false;
  return first_equal_ignoring_case(table, name).has_value();
}

std::optional<std::string> find_tunnel_interface(const InterfaceTable& table) {
  // The first pass ignores case but needs an attached interface; the fallback reads the names
  // again and takes the first attached name that contains kTunnelInterfaceName case-sensitively,
  // for example with a suffix after it.
  if (auto exact = first_equal_ignoring_case(table, kTunnelInterfaceName, true)) return exact;
  auto names = table.names();
  if (!names) return std::nullopt;
  for (std::string& row : *names) {
    if (row.find(kTunnelInterfaceName) != std::string::npos && table.attached(row)) {
      return std::move(row);
    }
  }
  return std::nullopt;
}

TrafficCounters interface_traffic_counters(const InterfaceTable& table, std::string_view name) {
  if (!is_valid_interface_name(name)) return {};
  auto row = first_equal_ignoring_case(table, name);
  if (!row) return {};
  // Counters are asked for under the table's spelling; a listed interface whose counters cannot be
  // read gives (0, 0) like an unknown one.
  return table.counters(*row).value_or(TrafficCounters{});
}

bool network_interface_exists(std::string_view name) {
  if (!is_valid_interface_name(name)) return false;
  return network_interface_exists(*system_interface_table(), name);
}

std::optional<std::string> find_tunnel_interface() {
  return find_tunnel_interface(*system_interface_table());
}

TrafficCounters interface_traffic_counters(std::string_view name) {
  if (!is_valid_interface_name(name)) return {};
  return interface_traffic_counters(*system_interface_table(), name);
}

}  // namespace hl
