// The components report as Windows users read it: the Wintun and UAC rows, DNS applied by the
// engine, and the sentences that tell them to reinstall, and where.

#include <gtest/gtest.h>

#include "platform/dns_filter.h"
#include "platform/elevation.h"
#include "platform/tunnel_dns.h"
#include "platform/vpn_components.h"

namespace hl {
namespace {

// Only the engine, engine-with-driver and tunnel-interface answers are fixed by the arguments,
// captured by value. The DNS, DNS-filter and elevation probes call the real platform functions
// each time they run, so those rows reflect the machine running the test.
ComponentProbes machine(bool engine, bool engine_with_driver, bool interface) {
  ComponentProbes probes;
  probes.engine_present = [engine] { return engine; };
  probes.engine_with_driver = [engine_with_driver] { return engine_with_driver; };
  probes.tunnel_interface_exists = [interface] { return interface; };
  probes.dns_through_tunnel = [] { return tunnel_dns_available(); };
  probes.dns_held_to_tunnel = [] { return dns_filter_available(); };
  probes.elevation_available = [] { return elevation_available(); };
  return probes;
}

// Here the engine and its driver are present but no tunnel interface exists. The report is
// expected to list the four Windows rows in this order, not count as installed, and still carry no
// message.
TEST(WindowsComponents, TheReportNamesTheWindowsPieces) {
  const auto report =
      check_dependencies_task(machine(true, true, false), platform_component_texts());
  EXPECT_EQ(report.checks, (std::vector<DependencyCheck>{
                               {"openvpn", "OpenVPN engine", true, true},
                               {"elevation", "Administrator approval (UAC)", true, true},
                               {"tun", "Wintun tunnel driver", true, true},
                               {"dns", "DNS through the tunnel", true, false},
                           }));
  EXPECT_FALSE(report.installed);
  EXPECT_EQ(report.message, std::nullopt);
}

TEST(WindowsComponents, WhatIsMissingTellsTheUserToReinstall) {
  const ComponentTexts& texts = platform_component_texts();
  // With every fixed probe false, the report's message is the reinstall sentence pointing at
  // Program Files.
  const auto nothing = check_dependencies_task(machine(false, false, false), texts);
  EXPECT_EQ(nothing.message,
            "Tunnel command failed: Automatic installation is not available on Windows. Reinstall "
            "Harrowlyne for all users (in Program Files) so its bundled OpenVPN engine is present: "
            "an engine outside the Program Files or Windows folder is never run.");
  // A null failure means preflight must succeed; otherwise the error text must match exactly.
  struct Row {
    const char* name;
    ComponentProbes probes;
    std::optional<std::string> failure;
  };
  // The third row has no engine at all, yet preflight is expected to pass because the tunnel
  // interface already exists.
  const Row rows[] = {
      {"no engine", machine(false, false, false),
       "The OpenVPN engine is missing. Harrowlyne runs it with administrator rights, so it uses "
       "only an engine in the Program Files or Windows folder, which only administrators can "
       "change. Reinstall Harrowlyne for all users (in Program Files) so its bundled engine is "
       "included, or install OpenVPN."},
      {"an engine without wintun.dll", machine(true, false, false),
       "The Wintun driver (wintun.dll) is missing. Reinstall Harrowlyne so its bundled engine "
       "ships it, or install OpenVPN with wintun.dll beside openvpn.exe."},
      {"the adapter exists already", machine(false, false, true), std::nullopt},
  };
  for (const auto& row : rows) {
    // Mapping success to nullopt and failure to its text lets one comparison check both outcomes.
    const Status preflight = preflight_vpn_components(row.probes, texts);
    EXPECT_EQ(preflight.ok() ? std::nullopt : std::optional(preflight.error().text()), row.failure)
        << row.name;
  }
}

}  // namespace
}  // namespace hl
