/*
 * Tests interface-name validation, tunnel-interface lookup, existence checks and traffic counters
 * against InterfaceTable implementations. StaticInterfaceTable serves fixed rows or, via
 * unreadable(), a table that cannot be read. CountingTable wraps one to count how often the name
 * list is read.
 */
#include "platform/network_interfaces.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

// A table that counts its reads, to show which lookups never reach the system.
class CountingTable final : public InterfaceTable {
 public:
  explicit CountingTable(std::vector<StaticInterfaceTable::Row> rows) : inner_(std::move(rows)) {}
  std::optional<std::vector<std::string>> names() const override {
    // Only names() is counted, so reads shows whether a lookup fetched the list.
    ++reads;
    return inner_.names();
  }
  std::optional<TrafficCounters> counters(const std::string& name) const override {
    return inner_.counters(name);
  }
  // mutable so that the const overrides can count.
  mutable int reads = 0;

 private:
  StaticInterfaceTable inner_;
};

// Rows get zero counters and the default third field, which the tunnel lookup treats as attached,
// as the FindTunnelInterface rows show.
StaticInterfaceTable table_of(std::vector<std::string> names) {
  std::vector<StaticInterfaceTable::Row> rows;
  for (auto& name : names)
    rows.push_back({std::move(name), {}});
  return StaticInterfaceTable(std::move(rows));
}

// Valid names are 1 to 256 characters of valid UTF-8, with no backslash, slash, tab, NUL, DEL or
// C1 control. Spaces, non-ASCII letters and U+00A0 are allowed.
TEST(InterfaceNameRule, AcceptsOnlySafeNames) {
  struct Row {
    std::string name;
    bool valid;
  };
  const Row rows[] = {
      {"Harrowlyne", true},
      {"eth0", true},
      {"a b", true},
      {"\xc3\xa9t\xc3\xa9", true},  // "été"
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {"", false},
      {"a\\b", false},
      {"a/b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085
      {"a\xc2\x9f", false},  // U+009F
      {"a\xc2\xa0", true},   // U+00A0 is no control character
      {"a\xff", false},      // not UTF-8
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_valid_interface_name(row.name), row.valid) << row.name;
  }
}

// Each invalid name must be refused before names() is called: the interface does not exist, its
// counters are zero and reads stays 0.
TEST(InterfaceNameRule, InvalidNamesNeverReadTheTable) {
  CountingTable table({{"eth0", {5, 6}}});
  for (std::string name : {std::string(257, 'e'), std::string(""), std::string("et/h0")}) {
    EXPECT_FALSE(network_interface_exists(table, name));
    EXPECT_EQ(interface_traffic_counters(table, name), (TrafficCounters{0, 0}));
  }
  EXPECT_EQ(table.reads, 0);
}

// A name equal to "Harrowlyne", ignoring ASCII case, wins anywhere in the table. Otherwise the
// first name containing it with exact case wins, and ties go to table order. In the first row,
// "HARROWLYNE" beats the earlier "Harrowlyne 2".
TEST(FindTunnelInterface, ExactNameWinsOverAnEarlierPartialMatch) {
  struct Row {
    std::vector<std::string> table;
    std::optional<std::string> found;
  };
  const Row rows[] = {
      {{"lo", "Harrowlyne 2", "HARROWLYNE"}, "HARROWLYNE"},
      {{"Harrowlyne 2", "harrowlyne-old"}, "Harrowlyne 2"},
      {{"harrowlyne-old"}, std::nullopt},  // the contains pass is case-sensitive
      {{"eth0", "my-Harrowlyne-tun"}, "my-Harrowlyne-tun"},
      {{"harrowlyne", "Harrowlyne"}, "harrowlyne"},  // first row in table order
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(find_tunnel_interface(table_of(row.table)), row.found);
  }
  EXPECT_EQ(find_tunnel_interface(StaticInterfaceTable::unreadable()), std::nullopt);
}

// A tunnel device nobody uses any more is there, but it is not the tunnel.
TEST(FindTunnelInterface, OnlyAnAttachedInterfaceIsTheTunnel) {
  // A detached row is skipped by the tunnel lookup but still counts for network_interface_exists.
  const StaticInterfaceTable bare({{"Harrowlyne", {}, false}});
  EXPECT_EQ(find_tunnel_interface(bare), std::nullopt);
  EXPECT_TRUE(network_interface_exists(bare, "Harrowlyne"));
  const StaticInterfaceTable mixed(
      {{"Harrowlyne", {}, false}, {"Harrowlyne 2", {}, true}, {"HARROWLYNE", {}, false}});
  EXPECT_EQ(find_tunnel_interface(mixed), "Harrowlyne 2");
}

// Only ASCII letters are folded, so É and é differ, and a trailing space is not trimmed. An
// unreadable table finds nothing.
TEST(NetworkInterfaceExists, IgnoresAsciiCaseOnly) {
  const StaticInterfaceTable table = table_of({"Harrowlyne", "\xc3\x89T\xc3\x89"});  // "ÉTÉ"
  EXPECT_TRUE(network_interface_exists(table, "harrowlyne"));
  EXPECT_TRUE(network_interface_exists(table, "HARROWLYNE"));
  EXPECT_TRUE(network_interface_exists(table, "\xc3\x89t\xc3\x89"));   // "ÉtÉ"
  EXPECT_FALSE(network_interface_exists(table, "\xc3\xa9t\xc3\xa9"));  // "été": not ASCII
  EXPECT_FALSE(network_interface_exists(table, "Harrowlyne "));
  EXPECT_FALSE(network_interface_exists(StaticInterfaceTable::unreadable(), "Harrowlyne"));
}

// The first row whose name matches, ignoring case, gives the counters, and a value above 32 bits
// comes back whole. An unknown name or an unreadable table gives zeros.
TEST(InterfaceTrafficCounters, FirstRowEqualIgnoringCase) {
  const StaticInterfaceTable table(
      {{"lo", {1, 2}}, {"HARROWLYNE", {(1ull << 40) + 7, 9}}, {"Harrowlyne", {3, 4}}});
  EXPECT_EQ(interface_traffic_counters(table, "harrowlyne"),
            (TrafficCounters{(1ull << 40) + 7, 9}));
  EXPECT_EQ(interface_traffic_counters(table, "eth0"), (TrafficCounters{0, 0}));
  EXPECT_EQ(interface_traffic_counters(StaticInterfaceTable::unreadable(), "lo"),
            (TrafficCounters{0, 0}));
}

}  // namespace
}  // namespace hl
