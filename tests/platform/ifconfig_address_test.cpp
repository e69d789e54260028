/*
 * Table tests for find_ifconfig_address, which scans a log line by line for the marker "ifconfig "
 * and returns the word after it only if that word passes is_ipv4_dotted_decimal, and for that
 * check alone.
 */
#include "platform/ifconfig_address.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

TEST(FindIfconfigAddress, TakesTheFirstLineWhoseWordIsAnAddress) {
  struct Row {
    std::string_view log;
    std::optional<std::string> address;
  };
  const Row rows[] = {
      {"PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,"
       "ifconfig 10.8.0.6 255.255.255.0,peer-id 0'",
       "10.8.0.6"},
      {"PUSH_REPLY,ifconfig-ipv6 fd00::1000/64 fd00::1,tun-ipv6", std::nullopt},
      // The first "ifconfig " of a line decides it; a later one in the same line is not tried.
      {"ifconfig nonsense; ifconfig 10.0.0.2 255.0.0.0\nifconfig 10.0.0.3 255.0.0.0", "10.0.0.3"},
      {"a\r\nifconfig 192.168.1.20\r\n", "192.168.1.20"},
      {"no newline at the end: ifconfig 1.2.3.4", "1.2.3.4"},
      {"ifconfig   \t 172.16.0.9 255.255.0.0", "172.16.0.9"},
      {"ifconfig 10.8.0.6,peer-id", std::nullopt},
      {"ifconfig 256.1.1.1 x", std::nullopt},
      {"ifconfig 10.8.0 x", std::nullopt},
      {"ifconfig 010.8.0.1 x", std::nullopt},
      {"ifconfig 10.8.0.1.5 x", std::nullopt},
      {"IFCONFIG 10.8.0.1 x", std::nullopt},
      {"ifconfig\t10.8.0.1", std::nullopt},           // the marker has a blank
      {"ifconfig 10.8.0.1\xc2\xa0mask", "10.8.0.1"},  // split at Unicode white space
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(find_ifconfig_address(row.log), row.address) << row.log;
  }
}

// Exactly four parts of 0 to 255, with no leading zero, sign, padding or suffix.
TEST(IsIpv4DottedDecimal, Table) {
  for (std::string_view ok : {"0.0.0.0", "255.255.255.255", "10.8.0.6", "1.2.3.4"}) {
    EXPECT_TRUE(is_ipv4_dotted_decimal(ok)) << ok;
  }
  for (std::string_view bad :
       {"", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2.3.256", "01.2.3.4", "1.2.3.4 ",
        "1.2.3.-4", "1234.1.1.1", "a.b.c.d", "1.2.3.4/24"}) {
    EXPECT_FALSE(is_ipv4_dotted_decimal(bad)) << bad;
  }
}

}  // namespace
}  // namespace hl
