/*
 * Tests how the VPN component rows are built from ComponentProbes, a set of callbacks the tests
 * fill from a Machine of flags, together with the platform's texts. list_vpn_components gives four
 * rows in order: engine, elevation, TUN device and DNS. check_dependencies_task lists them twice,
 * takes its rows from the second listing and derives its message from both, and
 * preflight_vpn_components turns the first missing piece into an error. The DNS row follows the
 * dns and filter probes unless a dns_guard probe returns a reading, built from the guard's record
 * by parse_dns_guard_state and from its /proc stat by guard_process_from_stat.
 */
#include "platform/vpn_components.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace hl {
namespace {

// Each flag is what one probe answers; filter and elevation start true, so a default Machine lacks
// only the engine, driver, interface and DNS manager.
struct Machine {
  bool engine = false;
  bool engine_with_driver = false;
  bool interface = false;
  bool dns = false;
  bool filter = true;
  bool elevation = true;
  // Counts calls to engine_present, one per listing, so tests can tell how many listings were
  // made.
  int listings = 0;

  // The lambdas capture this, so they read the flags at call time and must not outlive the Machine
  // they came from.
  ComponentProbes probes() {
    ComponentProbes p;
    p.engine_present = [this] {
      ++listings;
      return engine;
    };
    p.engine_with_driver = [this] { return engine_with_driver; };
    p.tunnel_interface_exists = [this] { return interface; };
    p.dns_through_tunnel = [this] { return dns; };
    p.dns_held_to_tunnel = [this] { return filter; };
    p.elevation_available = [this] { return elevation; };
    return p;
  }
};

const ComponentTexts& texts() {
  return platform_component_texts();
}

// Keeps only each row's ok flag, in row order, so rows compare without their labels.
std::vector<bool> oks(const std::vector<DependencyCheck>& checks) {
  std::vector<bool> out;
  for (const auto& c : checks)
    out.push_back(c.ok);
  return out;
}

TEST(VpnComponents, RowsCarryTheLinuxTextsInOrder) {
  Machine m{.engine = true, .engine_with_driver = true};
  // The dns probe stays false, so the last row carries the text asking for a resolver manager.
  const auto rows = list_vpn_components(m.probes(), texts());
  const std::vector<DependencyCheck> expected{
      {"openvpn", "OpenVPN engine", true, true},
      {"elevation", "Administrator approval (polkit)", true, true},
      {"tun", "TUN device (/dev/net/tun)", true, true},
      // Without a resolver manager the helper applies nothing, and the row says what to install.
      {"dns", "Install systemd-resolved or resolvconf to send DNS through the tunnel.", false,
       false},
  };
  // A row compares as id, label, ok and required; only dns is not required.
  EXPECT_EQ(rows, expected);
}

// The row claims protection only where the resolvers are applied and no query can leave by another
// link while the tunnel is down; otherwise it says what is missing.
TEST(VpnComponents, DnsRowClaimsOnlyWhatHolds) {
  struct Row {
    bool dns;
    bool filter;
    DependencyCheck row;
  };
  const std::string no_manager =
      "Install systemd-resolved or resolvconf to send DNS through the tunnel.";
  // Only dns and filter both true give an ok row; with a manager but no filter the row asks for
  // nftables, and without a manager the filter makes no difference.
  const Row rows[] = {
      {true, true, {"dns", "DNS through the tunnel", true, false}},
      {true,
       false,
       {"dns",
        "Install nftables so that no DNS query leaves outside the tunnel while it reconnects.",
        false, false}},
      {false, true, {"dns", no_manager, false, false}},
      {false, false, {"dns", no_manager, false, false}},
  };
  for (const Row& row : rows) {
    Machine m{.engine = true, .engine_with_driver = true, .dns = row.dns, .filter = row.filter};
    // The dns row is always last, so back() picks it.
    EXPECT_EQ(list_vpn_components(m.probes(), texts()).back(), row.row);
  }
}

// The guard's record as it writes it, with leak protection, the filter and the resolvers as given.
std::string guard_record(const std::string& dns, const std::string& filter,
                         const std::string& filter_error = "", bool leak_protection = true) {
  // guard_pid 4242 and guard_start 777 match what guard_stat writes by default, so a record and a
  // stat with the default start describe the same process.
  return R"({"guard_pid":4242,"guard_start":777,"leak_protection":)" +
         std::string(leak_protection ? "true" : "false") + R"(,"dns":")" + dns +
         R"(","dns_error":"","filter":")" + filter + R"(","filter_error":")" + filter_error +
         "\"}\n";
}

// /proc/4242/stat of a process in `state` that started at `start` (field 22); the name holds a
// parenthesis and a state letter of its own.
std::string guard_stat(char state, int start = 777) {
  // Fields 1 to 3 are the PID, the name and the state; 18 filler fields follow, which puts `start`
  // at field 22. The T and ")" in the name sit before the real state letter.
  return "4242 (harrowlyne) T (x) " + std::string(1, state) +
         " 1 4242 4242 0 -1 4194624 120 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) +
         " 12345678 300\n";
}

// While a tunnel is recorded, the row says what its guard holds now, whatever the system could do:
// only a guard that runs holds anything, and it holds DNS once the resolvers are applied and, with
// leak protection, its filter too. Without a record the row is what the system could do.
TEST(VpnComponents, DnsRowOfARecordedTunnelSaysWhatHoldsNow) {
  struct Row {
    const char* name;
    std::optional<std::string> record;
    std::optional<std::string> stat;  // none: /proc hides the process that runs under the PID
    DependencyCheck row;
  };
  const std::string held = "DNS through the tunnel";
  const std::string gone =
      "The process that holds DNS to the tunnel has ended. Disconnect and connect again.";
  // A start of 778 against the recorded 777 means the PID now belongs to another process and reads
  // as gone, as do a zombie (Z) and an empty stat; T reads as stopped, S and R as running. The
  // record cut to 40 characters does not parse, so that row falls back to the probes and says
  // held.
  const Row rows[] = {
      {"guard running, filter held",
       guard_record("applied", "held"),
       guard_stat('S'),
       {"dns", held, true, false}},
      {"guard running without leak protection",
       guard_record("applied", "not_asked", "", false),
       guard_stat('R'),
       {"dns", held, true, false}},
      {"guard killed, its PID taken by another process",
       guard_record("applied", "held"),
       guard_stat('S', 778),
       {"dns", gone, false, false}},
      {"guard killed, not yet reaped",
       guard_record("applied", "held"),
       guard_stat('Z'),
       {"dns", gone, false, false}},
      {"guard gone without a trace",
       guard_record("applied", "held"),
       "",
       {"dns", gone, false, false}},
      {"a process under the guard's PID, hidden by /proc",
       guard_record("applied", "held"),
       std::nullopt,
       {"dns",
        "Whether DNS is held to the tunnel cannot be told: the system hides the process that "
        "holds it (/proc is mounted with hidepid).",
        false, false}},
      {"guard stopped",
       guard_record("applied", "held"),
       guard_stat('T'),
       {"dns", "The process that holds DNS to the tunnel is stopped. Disconnect and connect again.",
        false, false}},
      {"filter refused by the kernel",
       guard_record("applied", "refused", "Error: Could not process rule: Operation not supported"),
       guard_stat('S'),
       {"dns",
        "The filter that keeps DNS queries in the tunnel could not be set (Error: Could not "
        "process rule: Operation not supported): they can leave outside it while it reconnects.",
        false, false}},
      {"tunnel not up yet",
       guard_record("waiting", "not_asked"),
       guard_stat('S'),
       {"dns", "The tunnel's DNS is not applied yet.", false, false}},
      {"no resolver manager",
       guard_record("no_manager", "held"),
       guard_stat('S'),
       {"dns", "Install systemd-resolved or resolvconf to send DNS through the tunnel.", false,
        false}},
      {"resolvers refused by the manager",
       R"({"guard_pid":4242,"guard_start":777,"leak_protection":false,"dns":"refused",)"
       R"("dns_error":"no reply from the bus","filter":"not_asked","filter_error":""})",
       guard_stat('S'),
       {"dns",
        "The system's resolver manager did not take the tunnel's DNS servers (no reply from the "
        "bus).",
        false, false}},
      {"no tunnel", std::nullopt, "", {"dns", held, true, false}},
      {"a record cut short",
       guard_record("applied", "held").substr(0, 40),
       guard_stat('T'),
       {"dns", held, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // dns and filter are both true, so any row other than held comes from the guard reading, not
    // from the probes.
    Machine m{.engine = true, .engine_with_driver = true, .dns = true, .filter = true};
    ComponentProbes probes = m.probes();
    // No record or an unparsable one gives no reading and the probes decide; a stat of nullopt
    // gives GuardProcess::Unknown, the hidepid case, while an empty stat goes through
    // guard_process_from_stat and reads as gone.
    probes.dns_guard = [&]() -> std::optional<DnsGuardReading> {
      const auto state = row.record ? parse_dns_guard_state(*row.record) : std::nullopt;
      if (!state) return std::nullopt;
      return DnsGuardReading{*state, row.stat
                                         ? guard_process_from_stat(*row.stat, state->guard_start)
                                         : GuardProcess::Unknown};
    };
    EXPECT_EQ(list_vpn_components(probes, texts()).back(), row.row);
  }
}

// The client reads what the guard writes.
TEST(VpnComponents, GuardRecordReadsBackAsWritten) {
  // Both failures are set with their texts, so the round trip also covers dns_error and
  // filter_error.
  const DnsGuardState state{.guard_pid = 4242,
                            .guard_start = 777,
                            .leak_protection = true,
                            .dns = GuardDns::Refused,
                            .dns_error = "no reply from the resolver manager",
                            .filter = GuardFilter::Refused,
                            .filter_error = "Error: Could not process rule"};
  EXPECT_EQ(parse_dns_guard_state(format_dns_guard_state(state)), state);
  EXPECT_EQ(parse_dns_guard_state(guard_record("refused", "refused", "x"))->filter_error, "x");
  // Only the first line of a failure's text, cut short, and valid text whatever the bytes.
  EXPECT_EQ(short_error_text("Error: Could not process rule\ntable inet x {}\n^^^^"),
            "Error: Could not process rule");
  // 500 bytes on one line come back as 240.
  EXPECT_EQ(short_error_text(std::string(500, 'e')).size(), 240u);
  // The lone 0xFF becomes EF BF BD, the UTF-8 bytes of U+FFFD.
  EXPECT_EQ(short_error_text("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(VpnComponents, RowsFollowTheProbes) {
  struct Row {
    Machine machine;
    std::vector<bool> ok;
  };
  // The tun row is ok when either engine_with_driver or an existing interface holds; elevation
  // stays true by default and dns stays false.
  const Row rows[] = {
      {{.engine = false, .engine_with_driver = false, .interface = false},
       {false, true, false, false}},
      {{.engine = true, .engine_with_driver = false, .interface = false},
       {true, true, false, false}},
      {{.engine = false, .engine_with_driver = false, .interface = true},
       {false, true, true, false}},
      {{.engine = true, .engine_with_driver = true, .interface = false}, {true, true, true, false}},
  };
  for (Row row : rows)
    EXPECT_EQ(oks(list_vpn_components(row.machine.probes(), texts())), row.ok);
}

// Without pkexec or polkit's authority the helper cannot start (pkexec's error 127): the row says
// so, and what to install.
TEST(VpnComponents, ElevationRowFollowsItsProbe) {
  Machine m{.engine = true, .engine_with_driver = true, .elevation = false};
  // Index 1 is the elevation row; missing, it reads not ok yet still required.
  EXPECT_EQ(list_vpn_components(m.probes(), texts())[1],
            (DependencyCheck{"elevation",
                             "Install polkit (pkexec and polkitd) so the tunnel can be approved as "
                             "administrator.",
                             false, true}));
  const DependencyReport report = check_dependencies_task(m.probes(), texts());
  // One missing required row is enough for the report to carry a message.
  EXPECT_EQ(oks(report.checks), (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(report.message);
}

TEST(CheckDependenciesTask, EverythingPresent) {
  Machine m{.engine = true, .engine_with_driver = true};
  // installed stays false even with every piece present.
  DependencyReport report = check_dependencies_task(m.probes(), texts());
  EXPECT_FALSE(report.installed);
  EXPECT_EQ(report.message, std::nullopt);  // the dns row is listed but never counts as missing
  EXPECT_EQ(report.checks.size(), 4u);
  EXPECT_EQ(m.listings, 2);  // the report's rows come from a second listing
  EXPECT_EQ(
      dependency_report_json(report).dump(),
      R"j({"checks":[{"id":"openvpn","label":"OpenVPN engine","ok":true,"required":true},)j"
      R"j({"id":"elevation","label":"Administrator approval (polkit)","ok":true,"required":true},)j"
      R"j({"id":"tun","label":"TUN device (/dev/net/tun)","ok":true,"required":true},)j"
      R"j({"id":"dns","label":"Install systemd-resolved or resolvconf to send DNS through )j"
      R"j(the tunnel.","ok":false,"required":false}],)j"
      R"j("installed":false,"message":null,"engine_log":null})j");
}

TEST(CheckDependenciesTask, MissingPiecesGiveTheInstallationFailure) {
  // Only the engine is there: the TUN row fails without a driver or an interface, and the message
  // says installation is not automatic on Linux.
  Machine m{.engine = true};
  DependencyReport report = check_dependencies_task(m.probes(), texts());
  EXPECT_FALSE(report.installed);
  EXPECT_EQ(report.message,
            "Tunnel command failed: Automatic installation is not available on Linux. Install the "
            "openvpn package and try again.");
  EXPECT_EQ(oks(report.checks), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(m.listings, 2);
}

TEST(CheckDependenciesTask, RowsThatGoMissingBetweenTheListingsAreNamed) {
  Machine m{.engine_with_driver = true};
  ComponentProbes probes = m.probes();
  int calls = 0;
  // calls++ == 0 is true only for the first call, so the engine is present in the first listing
  // and missing from the second; the message then names that row.
  probes.engine_present = [&] { return calls++ == 0; };  // removed after the first listing
  DependencyReport report = check_dependencies_task(probes, texts());
  EXPECT_EQ(report.message, "Some VPN components are still missing: OpenVPN engine.");
  EXPECT_FALSE(report.installed);
}

TEST(PreflightVpnComponents, Order) {
  struct Row {
    Machine machine;
    std::optional<std::string> failure;
  };
  // An existing tunnel interface passes without either test; otherwise the engine is tested before
  // the TUN device, and engine with driver passes.
  const Row rows[] = {
      {{.engine = false, .interface = true}, std::nullopt},  // the device is there: no engine test
      {{.engine = false},
       "The OpenVPN engine is missing. Install the openvpn package and try again."},
      {{.engine = true},
       "The TUN device (/dev/net/tun) is missing. Load the tun kernel module and try again."},
      {{.engine = true, .engine_with_driver = true}, std::nullopt},
  };
  for (Row row : rows) {
    Status result = preflight_vpn_components(row.machine.probes(), texts());
    if (row.failure) {
      ASSERT_FALSE(result.ok());
      // The failure is a command error carrying exactly the row's text.
      EXPECT_EQ(result.error(), AppError::command(*row.failure));
    } else {
      EXPECT_TRUE(result.ok());
    }
  }
}

}  // namespace
}  // namespace hl
