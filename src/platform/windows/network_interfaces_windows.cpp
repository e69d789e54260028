#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <cwchar>

#include "core/windows/win32.h"
#include "platform/network_interfaces.h"

namespace hl {
namespace {

// One read of the IP helper's interface table, freed when done.
class IfTable {
 public:
  IfTable() {
    if (::GetIfTable2(&table_) != NO_ERROR) table_ = nullptr;
  }
  ~IfTable() {
    if (table_ != nullptr) ::FreeMibTable(table_);
  }
  IfTable(const IfTable&) = delete;
  IfTable& operator=(const IfTable&) = delete;

  bool readable() const { return table_ != nullptr; }
  ULONG size() const { return table_->NumEntries; }
  const MIB_IF_ROW2& row(ULONG i) const { return table_->Table[i]; }

 private:
  MIB_IF_TABLE2* table_ = nullptr;
};

// The row's alias up to its first NUL (at most the field's size).
std::string alias_of(const MIB_IF_ROW2& row) {
  const std::size_t length = ::wcsnlen(row.Alias, sizeof row.Alias / sizeof row.Alias[0]);
  return win32::utf8(std::wstring_view(row.Alias, length));
}

// The IP helper's table (GetIfTable2): names are the rows' aliases, counters their 64-bit
// InOctets and OutOctets.
class IpHelperInterfaceTable final : public InterfaceTable {
 public:
  std::optional<std::vector<std::string>> names() const override {
    const IfTable table;
    if (!table.readable()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(table.size());
    for (ULONG i = 0; i < table.size(); ++i)
      out.push_back(alias_of(table.row(i)));
    return out;
  }

  std::optional<TrafficCounters> counters(const std::string& name) const override {
    const IfTable table;
    if (!table.readable()) return std::nullopt;
    for (ULONG i = 0; i < table.size(); ++i) {
      const MIB_IF_ROW2& row = table.row(i);
      if (alias_of(row) == name) return TrafficCounters{row.InOctets, row.OutOctets};
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<InterfaceTable> system_interface_table() {
  return std::make_unique<IpHelperInterfaceTable>();
}

}  // namespace hl
