#pragma once
// The report of the pieces a VPN connection needs (engine, driver, approval, DNS through the
// connection) and the check before each connect. There is no installer: an attempted installation
// always fails with a sentence telling the user what to do.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/dns_guard_state.h"

namespace hl {

struct DependencyCheck {
  std::string id;
  std::string label;
  bool ok = false;
  bool required = false;
  friend bool operator==(const DependencyCheck&, const DependencyCheck&) = default;
};

struct DependencyReport {
  std::vector<DependencyCheck> checks;
  bool installed = false;
  std::optional<std::string> message;
  // The last lines of the engine's log from this process's last connect that failed once the
  // engine ran: connect errors tell the user one sentence, and these lines stay here for whoever
  // looks further. Null when the last connect did not fail so.
  std::optional<std::string> engine_log;
  friend bool operator==(const DependencyReport&, const DependencyReport&) = default;
};

// The platform's texts of the report.
struct ComponentTexts {
  std::string engine_label;
  std::string elevation_label;
  std::string driver_label;
  std::string dns_label;
  std::string dns_missing_label;         // the "dns" row when nothing applies DNS: what to install
  std::string dns_filter_missing_label;  // the "dns" row when leak protection cannot hold
  // The "dns" row while a tunnel's guard is recorded and does not hold what it should; "{}" in
  // the refusals stands for what the system answered.
  std::string dns_guard_gone_label;
  std::string dns_guard_stopped_label;
  std::string dns_guard_unknown_label;  // a guard the system hides from its user
  std::string dns_filter_refused_label;
  std::string dns_waiting_label;
  std::string dns_no_servers_label;
  std::string dns_refused_label;
  std::string elevation_missing_label;  // the "elevation" row when no prompt can be asked
  std::string install_unavailable;      // the installation's failure
  std::string engine_missing;           // the preflight's failures
  std::string driver_missing;
};
const ComponentTexts& platform_component_texts();

// What the report looks at, read afresh at every listing.
struct ComponentProbes {
  std::function<bool()> engine_present;           // an engine exists, with or without the driver
  std::function<bool()> engine_with_driver;       // an installed or shipped engine with the driver
  std::function<bool()> tunnel_interface_exists;  // the interface "Harrowlyne" is there already
  std::function<bool()> elevation_available;      // the helper can be started as administrator
  // Whether the server's DNS really reaches the system through the connection (Linux: the helper
  // applies it through a resolver manager, when the system has one it can use).
  std::function<bool()> dns_through_tunnel;
  // Whether leak protection can keep every DNS query in the tunnel, also while it is down or
  // reconnecting (Linux: the helper's packet filter, platform/dns_filter.h).
  std::function<bool()> dns_held_to_tunnel;
  // While a tunnel is recorded, what its guard holds now (dns_guard_state.h): the "dns" row then
  // says that instead of what the system could do. Optional.
  std::function<std::optional<DnsGuardReading>()> dns_guard;
};
ComponentProbes system_component_probes();

// The four rows "openvpn", "elevation", "tun", "dns", in that order.
std::vector<DependencyCheck> list_vpn_components(const ComponentProbes& probes,
                                                 const ComponentTexts& texts);
Status install_vpn_components(const ComponentTexts& texts);
// Never fails: what is missing is told in the rows and the message.
DependencyReport check_dependencies_task(const ComponentProbes& probes,
                                         const ComponentTexts& texts);
Status preflight_vpn_components(const ComponentProbes& probes, const ComponentTexts& texts);

// The same on the running system.
std::vector<DependencyCheck> list_vpn_components();
Status install_vpn_components();
DependencyReport check_dependencies_task();
Status preflight_vpn_components();

// JSON objects with the keys in their declared order.
nlohmann::ordered_json dependency_check_json(const DependencyCheck& check);
nlohmann::ordered_json dependency_report_json(const DependencyReport& report);

}  // namespace hl
