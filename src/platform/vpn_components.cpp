/*
 * Builds the four-row component report and the check before connecting from a ComponentProbes set
 * of callbacks: tests pass fixed answers, while system_component_probes wires in the platform
 * lookups. Each listing calls each probe at most once. The "dns" row comes from a recorded guard's
 * reading when the dns_guard probe yields one, else from what the system could do.
 * check_dependencies_task lists the rows, tries the installer when a required row fails, and lists
 * again; the JSON helpers write the results with keys in a fixed order.
 */
#include "platform/vpn_components.h"

#include "platform/dns_filter.h"
#include "platform/elevation.h"
#include "platform/engine_lookup.h"
#include "platform/network_interfaces.h"
#include "platform/tunnel_dns.h"

namespace hl {
namespace {

std::string with_error(std::string_view text, std::string_view error) {
  std::string out(text);
  // Only the first "{}" is replaced; a text without one comes back unchanged and the error is not
  // shown.
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, error);
  return out;
}

// What a recorded tunnel's guard holds: only a guard seen to run holds anything, and it holds DNS
// to the tunnel once the resolvers are applied and, with leak protection, its filter too.
DependencyCheck dns_row_of_guard(const DnsGuardReading& guard, const ComponentTexts& texts) {
  // Every not-held row is marked not required, so a DNS problem never counts as a missing required
  // component.
  const auto not_held = [](std::string label) {
    return DependencyCheck{"dns", std::move(label), false, false};
  };
  const DnsGuardState& state = guard.state;
  // The guard's process is judged before its recorded state, so a gone or stopped guard is
  // reported whatever its record says.
  if (guard.process == GuardProcess::Gone) return not_held(texts.dns_guard_gone_label);
  if (guard.process == GuardProcess::Stopped) return not_held(texts.dns_guard_stopped_label);
  // Its record may be a killed guard's last word: it says nothing while its writer is unseen.
  if (guard.process == GuardProcess::Unknown) return not_held(texts.dns_guard_unknown_label);
  // A refused filter under leak protection outranks every DNS state, so the refusal is told even
  // when the resolvers were applied.
  if (state.leak_protection && state.filter == GuardFilter::Refused) {
    return not_held(with_error(texts.dns_filter_refused_label, state.filter_error));
  }
  switch (state.dns) {
    case GuardDns::Waiting:
      return not_held(texts.dns_waiting_label);
    case GuardDns::NoManager:
      return not_held(texts.dns_missing_label);
    case GuardDns::NoServers:
      return not_held(texts.dns_no_servers_label);
    case GuardDns::Refused:
      return not_held(with_error(texts.dns_refused_label, state.dns_error));
    case GuardDns::Applied:
      break;
  }
  // Applied before the filter is asked for would be no guard's order; it is not held all the same.
  if (state.leak_protection && state.filter != GuardFilter::Held) {
    return not_held(texts.dns_waiting_label);
  }
  // The row is held only when the guard is seen running, the resolvers are Applied and, with leak
  // protection, the filter is Held.
  return {"dns", texts.dns_label, true, false};
}

// What the system could do for a tunnel.
DependencyCheck dns_row_of_system(const ComponentProbes& probes, const ComponentTexts& texts) {
  // dns_held_to_tunnel is asked only when resolvers can be applied; applied without the filter
  // gives the filter-missing label with ok false.
  const bool dns_applied = probes.dns_through_tunnel();
  const bool dns_ok = dns_applied && probes.dns_held_to_tunnel();
  return {"dns",
          dns_ok        ? texts.dns_label
          : dns_applied ? texts.dns_filter_missing_label
                        : texts.dns_missing_label,
          dns_ok, false};
}

}  // namespace

std::vector<DependencyCheck> list_vpn_components(const ComponentProbes& probes,
                                                 const ComponentTexts& texts) {
  // An existing tunnel interface counts as the driver on its own, and engine_with_driver is then
  // not asked.
  const bool driver_ok = probes.tunnel_interface_exists() || probes.engine_with_driver();
  // dns_guard may be an empty function, which means no guard reading and the row built from the
  // system probes.
  const auto guard = probes.dns_guard ? probes.dns_guard() : std::nullopt;
  const bool elevation_ok = probes.elevation_available();
  return {
      {"openvpn", texts.engine_label, probes.engine_present(), true},
      {"elevation", elevation_ok ? texts.elevation_label : texts.elevation_missing_label,
       elevation_ok, true},
      {"tun", texts.driver_label, driver_ok, true},
      guard ? dns_row_of_guard(*guard, texts) : dns_row_of_system(probes, texts),
  };
}

Status install_vpn_components(const ComponentTexts& texts) {
  return AppError::command(texts.install_unavailable);
}

namespace {

bool required_missing(const std::vector<DependencyCheck>& checks) {
  for (const auto& check : checks) {
    if (check.required && !check.ok) return true;
  }
  return false;
}

}  // namespace

DependencyReport check_dependencies_task(const ComponentProbes& probes,
                                         const ComponentTexts& texts) {
  DependencyReport report;
  // The first listing only decides whether to try installing; the second listing, made after that
  // attempt, is the one the report keeps.
  if (required_missing(list_vpn_components(probes, texts))) {
    Status installed = install_vpn_components(texts);
    // install_vpn_components returns an error here, so message takes its text and installed stays
    // false; the missing-labels message below is then skipped.
    if (installed) {
      report.installed = true;
    } else {
      report.message = display_app_error(installed.error());
    }
  }
  report.checks = list_vpn_components(probes, texts);
  // Without an installer message, the labels of the still-failing required rows are joined, giving
  // for example "Some VPN components are still missing: A, B.".
  if (!report.message && required_missing(report.checks)) {
    std::string labels;
    for (const auto& check : report.checks) {
      if (!check.required || check.ok) continue;
      if (!labels.empty()) labels += ", ";
      labels += check.label;
    }
    report.message = "Some VPN components are still missing: " + labels + ".";
  }
  return report;
}

Status preflight_vpn_components(const ComponentProbes& probes, const ComponentTexts& texts) {
  // An existing tunnel interface is enough on its own, and neither engine probe runs.
  if (probes.tunnel_interface_exists()) return {};
  // A missing engine is reported before a missing driver, since engine_with_driver is asked only
  // once an engine exists.
  if (!probes.engine_present()) return AppError::command(texts.engine_missing);
  if (!probes.engine_with_driver()) return AppError::command(texts.driver_missing);
  return {};
}

ComponentProbes system_component_probes() {
  ComponentProbes probes;
  // Each probe is a lambda that calls the platform function when it runs, so every listing reads
  // the system afresh.
  probes.engine_present = [] { return openvpn_engine_present(); };
  probes.engine_with_driver = [] {
    const EngineLookupEnv env = system_engine_lookup_env();
    // The shipped-engine lookup runs only when no installed engine is found, and it counts only
    // with the driver.
    return find_installed_engine(env).has_value() ||
           find_shipped_engine_with_driver(env).has_value();
  };
  probes.tunnel_interface_exists = [] { return network_interface_exists(kTunnelInterfaceName); };
  probes.dns_through_tunnel = [] { return tunnel_dns_available(); };
  probes.dns_held_to_tunnel = [] { return dns_filter_available(); };
  probes.dns_guard = [] { return read_dns_guard(); };
  probes.elevation_available = [] { return elevation_available(); };
  return probes;
}

std::vector<DependencyCheck> list_vpn_components() {
  return list_vpn_components(system_component_probes(), platform_component_texts());
}
Status install_vpn_components() {
  return install_vpn_components(platform_component_texts());
}
DependencyReport check_dependencies_task() {
  return check_dependencies_task(system_component_probes(), platform_component_texts());
}
Status preflight_vpn_components() {
  return preflight_vpn_components(system_component_probes(), platform_component_texts());
}

nlohmann::ordered_json dependency_check_json(const DependencyCheck& check) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = check.id;
  out["label"] = check.label;
  out["ok"] = check.ok;
  out["required"] = check.required;
  return out;
}

nlohmann::ordered_json dependency_report_json(const DependencyReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const auto& check : report.checks)
    checks.push_back(dependency_check_json(check));
  out["checks"] = std::move(checks);
  out["installed"] = report.installed;
  // An absent message or engine_log becomes JSON null rather than a missing key, so every key is
  // always present.
  out["message"] = report.message ? nlohmann::ordered_json(*report.message) : nullptr;
  out["engine_log"] = report.engine_log ? nlohmann::ordered_json(*report.engine_log) : nullptr;
  return out;
}

}  // namespace hl
