#pragma once
// Lookups in the system's network-interface table: does an interface exist, which one is the
// tunnel, and its byte counters. The matching rules are portable; the table itself comes from the
// platform backend (or a fixed table in tests). Every lookup reads the table afresh and never
// fails: an unreadable table means no interface and counters (0, 0).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hl {

// The tunnel interface is named after the product.
inline constexpr std::string_view kTunnelInterfaceName = "Harrowlyne";

struct TrafficCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  friend bool operator==(const TrafficCounters&, const TrafficCounters&) = default;
};

// One read of the system's interface table.
class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // The interfaces' names in the table's order; none when the table cannot be read.
  virtual std::optional<std::vector<std::string>> names() const = 0;
  // The counters of the interface with exactly this name (as `names` spells it); none when they
  // cannot be read.
  virtual std::optional<TrafficCounters> counters(const std::string& name) const = 0;
  // Whether the interface with exactly this name is in use by its driver. A Linux TUN device
  // outlives the engine that used it and is then there but dead; where an interface exists only
  // while in use, every listed one is.
  virtual bool attached(const std::string& /*name*/) const { return true; }
};

// A fixed table, for tests of the callers.
class StaticInterfaceTable final : public InterfaceTable {
 public:
  struct Row {
    std::string name;
    TrafficCounters counters;
    bool attached = true;
  };
  StaticInterfaceTable() = default;
  explicit StaticInterfaceTable(std::vector<Row> rows) : rows_(std::move(rows)) {}
  // A table that cannot be read.
  static StaticInterfaceTable unreadable();

  std::optional<std::vector<std::string>> names() const override;
  std::optional<TrafficCounters> counters(const std::string& name) const override;
  bool attached(const std::string& name) const override;

 private:
  std::vector<Row> rows_;
  bool readable_ = true;
};

// The interface-name rule: 1 to 256 bytes of valid UTF-8 without control characters (U+0000 to
// U+001F, U+007F to U+009F), "/" or "\". Any other name matches no interface.
bool is_valid_interface_name(std::string_view name);

bool network_interface_exists(const InterfaceTable& table, std::string_view name);
// The tunnel interface while it is in use (attached): first pass, a name equal to "Harrowlyne"
// ignoring ASCII case; second pass (a fresh read), the first name containing "Harrowlyne" exactly.
// The result is the name as the table spells it.
std::optional<std::string> find_tunnel_interface(const InterfaceTable& table);
// The counters of the first interface whose name equals `name` ignoring ASCII case; (0, 0) for an
// invalid name, an unreadable table or no such interface.
TrafficCounters interface_traffic_counters(const InterfaceTable& table, std::string_view name);

// The running system's table (Linux: if_nameindex for the names, sysfs for 64-bit counters).
std::unique_ptr<InterfaceTable> system_interface_table();

// The same lookups on the running system's table.
bool network_interface_exists(std::string_view name);
std::optional<std::string> find_tunnel_interface();
TrafficCounters interface_traffic_counters(std::string_view name);

}  // namespace hl
