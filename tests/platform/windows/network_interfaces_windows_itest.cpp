// The interface table read through GetIfTable2: names as the system spells them and 64-bit byte
// counters that follow real traffic.

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "core/windows/win32.h"
#include "platform/network_interfaces.h"

namespace hl {
namespace {

// The table's rows as the system gives them, read here independently of the code under test.
std::vector<std::pair<std::string, std::uint64_t>> raw_rows() {
  MIB_IF_TABLE2* table = nullptr;
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  if (::GetIfTable2(&table) != NO_ERROR) return rows;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    rows.emplace_back(win32::utf8(std::wstring_view(row.Alias, ::wcsnlen(row.Alias, 257))),
                      row.InOctets);
  }
  ::FreeMibTable(table);
  return rows;
}

// A loopback interface's name: the one whose type is software loopback.
std::optional<std::string> loopback_name() {
  MIB_IF_TABLE2* table = nullptr;
  if (::GetIfTable2(&table) != NO_ERROR) return std::nullopt;
  std::optional<std::string> name;
  for (ULONG i = 0; i < table->NumEntries && !name; ++i) {
    if (table->Table[i].Type == IF_TYPE_SOFTWARE_LOOPBACK) {
      name = win32::utf8(
          std::wstring_view(table->Table[i].Alias, ::wcsnlen(table->Table[i].Alias, 257)));
    }
  }
  ::FreeMibTable(table);
  return name;
}

void send_loopback_datagrams(int count, int size) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(sock, INVALID_SOCKET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);  // discard
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string payload(static_cast<std::size_t>(size), 'x');
  for (int i = 0; i < count; ++i) {
    ::sendto(sock, payload.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::closesocket(sock);
  ::WSACleanup();
}

TEST(SystemInterfaceTable, NamesAreTheTableAliasesInOrder) {
  const auto rows = raw_rows();
  ASSERT_FALSE(rows.empty());
  const auto names = system_interface_table()->names();
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> expected;
  for (const auto& row : rows)
    expected.push_back(row.first);
  EXPECT_EQ(*names, expected);
  // Every name the table gives is one the lookups accept and find again, ignoring ASCII case.
  for (const auto& name : *names) {
    EXPECT_TRUE(network_interface_exists(name)) << name;
    EXPECT_TRUE(network_interface_exists(ascii_lower(name))) << name;
  }
  EXPECT_FALSE(network_interface_exists("no-such-interface-here"));
}

TEST(SystemInterfaceTable, LoopbackCountersFollowTraffic) {
  const auto loopback = loopback_name();
  ASSERT_TRUE(loopback.has_value());
  const TrafficCounters before = interface_traffic_counters(*loopback);
  send_loopback_datagrams(64, 1000);
  // The system updates its counters on its own schedule: wait for them, within reason.
  TrafficCounters after = before;
  for (int i = 0; i < 50 && after.tx_bytes < before.tx_bytes + 64000; ++i) {
    ::Sleep(100);
    after = interface_traffic_counters(*loopback);
  }
  EXPECT_GE(after.tx_bytes, before.tx_bytes + 64000);
  EXPECT_GE(after.rx_bytes, before.rx_bytes);
  // The counters come from the row of that name, as the table itself reports them.
  EXPECT_EQ(system_interface_table()->counters(*loopback).has_value(), true);
}

TEST(SystemInterfaceTable, NoTunnelInterfaceWithoutTheAdapter) {
  EXPECT_EQ(find_tunnel_interface(), std::nullopt);
  EXPECT_EQ(interface_traffic_counters("Harrowlyne"), TrafficCounters{});
}

}  // namespace
}  // namespace hl
