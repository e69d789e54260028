/*
 * Checks the sysfs-backed interface table against a temporary folder laid out like /sys/class/net,
 * where each device is a folder holding statistics and carrier files, while the list of device
 * names comes from the callback given to the constructor. The free functions
 * interface_traffic_counters, find_tunnel_interface and network_interface_exists take the table.
 * The forms without a table run against the running system, and read_tunnel_address reads the
 * engine's log out of a folder.
 */
#include "platform/linux/sysfs_interface_table.h"

#include <gtest/gtest.h>

#include "platform/ifconfig_address.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

// Creates <root>/<name>/statistics and writes rx_bytes and tx_bytes there with the given text, so
// a device folder exists once its statistics are written.
void write_statistics(const std::filesystem::path& root, const std::string& name,
                      std::string_view rx, std::string_view tx) {
  std::filesystem::create_directories(root / name / "statistics");
  test::write_file(root / name / "statistics" / "rx_bytes", rx);
  test::write_file(root / name / "statistics" / "tx_bytes", tx);
}

TEST(SysfsInterfaceTable, ReadsCountersAboveFourGibibytes) {
  test::TempDir sysfs;
  write_statistics(sysfs.path(), "eth0", "12\n", "34\n");
  // 18446744073709551615 is the largest unsigned 64-bit value and 4294967296 is 2^32, one past
  // what 32 bits hold, so both must come back whole.
  write_statistics(sysfs.path(), "Harrowlyne", "18446744073709551615\n", "4294967296\n");
  // "12x" has trailing junk after the digits, while tx_bytes "1" is valid.
  write_statistics(sysfs.path(), "broken", "12x\n", "1\n");
  // "gone" is listed by the callback but has no folder, as for a device removed between the
  // listing and the read.
  SysfsInterfaceTable table(sysfs.path(), [] {
    return std::optional<std::vector<std::string>>({"eth0", "Harrowlyne", "broken", "gone"});
  });

  // The folder's name has capitals and the lookup is lower case, yet the counters are found.
  EXPECT_EQ(interface_traffic_counters(table, "harrowlyne"),
            (TrafficCounters{18446744073709551615ull, 4294967296ull}));
  EXPECT_EQ(interface_traffic_counters(table, "eth0"), (TrafficCounters{12, 34}));
  // One unparsable counter gives zeros for both, not 12x read as 12 beside a valid 1.
  EXPECT_EQ(interface_traffic_counters(table, "broken"), (TrafficCounters{0, 0}));
  EXPECT_EQ(interface_traffic_counters(table, "gone"), (TrafficCounters{0, 0}));  // no statistics
}

TEST(SysfsInterfaceTable, TheTunnelIsTheDeviceWithACarrier) {
  test::TempDir sysfs;
  SysfsInterfaceTable table(sysfs.path(),
                            [] { return std::optional<std::vector<std::string>>({"Harrowlyne"}); });
  // The folder stays in every round, so only the carrier file decides; existence holds throughout.
  std::filesystem::create_directories(sysfs / "Harrowlyne");
  struct Case {
    std::optional<std::string> carrier;  // none: unreadable, as for a device that is down
    bool tunnel;
  };
  for (const Case& c : {Case{"1\n", true}, Case{"0\n", false}, Case{std::nullopt, false}}) {
    // remove returns false without throwing when the file is absent, so each round starts with no
    // carrier file, whatever the last round wrote.
    std::filesystem::remove(sysfs / "Harrowlyne" / "carrier");
    if (c.carrier) test::write_file(sysfs / "Harrowlyne" / "carrier", *c.carrier);
    EXPECT_EQ(find_tunnel_interface(table).has_value(), c.tunnel) << c.carrier.value_or("none");
    EXPECT_TRUE(network_interface_exists(table, "Harrowlyne"));
  }
}

TEST(SysfsInterfaceTable, RealSystemListsLoopback) {
  auto names = list_interface_names_by_index();
  ASSERT_TRUE(names.has_value());
  // Loopback is asked for in capitals and still found.
  EXPECT_TRUE(network_interface_exists("LO"));
  EXPECT_FALSE(network_interface_exists("no-such-interface0"));
  // An unknown device reads as zero counters rather than as an error.
  EXPECT_EQ(interface_traffic_counters("no-such-interface0"), (TrafficCounters{0, 0}));
}

TEST(ReadTunnelAddress, ReadsTheEngineLog) {
  test::TempDir dir;
  // The folder is empty here, so there is no openvpn.log to read.
  EXPECT_EQ(read_tunnel_address(dir.path()), std::nullopt);  // no log yet
  // One byte that is not UTF-8 elsewhere in the log does not hide the address.
  test::write_file(dir / "openvpn.log",
                   "Mon Dec 14 \xff start\n"
                   "PUSH: Received control message: 'PUSH_REPLY,topology subnet,"
                   "ifconfig 10.8.0.2 255.255.255.0,peer-id 0'\n");
  // The address is the word after "ifconfig", without the netmask that follows it.
  EXPECT_EQ(read_tunnel_address(dir.path()), "10.8.0.2");
  std::filesystem::remove(dir / "openvpn.log");
  // A folder in the log's place cannot be read as a file, and the result is no address rather than
  // an error.
  std::filesystem::create_directory(dir / "openvpn.log");
  EXPECT_EQ(read_tunnel_address(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace hl
