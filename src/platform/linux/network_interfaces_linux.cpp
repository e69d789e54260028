/*
 * Reads Linux network interfaces. Names come from if_nameindex, sorted by index. Byte counters and
 * link carrier come from per-interface files under a root folder. SysfsInterfaceTable holds that
 * root and an optional name lister, falling back to the system's list when the lister is empty.
 * Every file read goes through read_counter_file, which accepts a single unsigned decimal number
 * and nothing else.
 */
#include <net/if.h>

#include <algorithm>
#include <charconv>

#include "platform/file_contents.h"
#include "platform/linux/sysfs_interface_table.h"

namespace hl {
namespace {

// One statistics file: a decimal number and a line feed.
std::optional<std::uint64_t> read_counter_file(const std::filesystem::path& path) {
  auto contents = read_file_contents(path);
  if (!contents) return std::nullopt;
  std::string text = std::move(*contents);
  // Trailing line feeds, carriage returns and spaces are stripped, so "1234\n" becomes "1234".
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12a", "-1" and an empty file all give none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<std::string>> list_interface_names_by_index() {
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) return std::nullopt;
  std::vector<std::pair<unsigned, std::string>> rows;
  // The array ends with an entry whose index is 0 and whose name is null; entries with a null name
  // are skipped.
  for (struct if_nameindex* p = list; p->if_index != 0 || p->if_name != nullptr; ++p) {
    if (p->if_name != nullptr) rows.emplace_back(p->if_index, p->if_name);
  }
  // Freed before sorting, since each name has already been copied into a string.
  if_freenameindex(list);
  // Sorted by index; stable, so equal indexes keep the system's order. Indexes 3, 1, 2 come out as
  // 1, 2, 3.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (auto& row : rows)
    names.push_back(std::move(row.second));
  return names;
}

SysfsInterfaceTable::SysfsInterfaceTable(std::filesystem::path sysfs_net_root,
                                         NameLister list_names)
    : root_(std::move(sysfs_net_root)), list_names_(std::move(list_names)) {}

std::optional<std::vector<std::string>> SysfsInterfaceTable::names() const {
  // An empty lister falls back to the system's list.
  return list_names_ ? list_names_() : list_interface_names_by_index();
}

std::optional<TrafficCounters> SysfsInterfaceTable::counters(const std::string& name) const {
  // Names come from the table, but a name that could leave the statistics folder is never joined.
  if (!is_valid_interface_name(name) || name == "." || name == "..") return std::nullopt;
  // For "eth0" this is <root>/eth0/statistics.
  const std::filesystem::path statistics = root_ / name / "statistics";
  auto rx = read_counter_file(statistics / "rx_bytes");
  auto tx = read_counter_file(statistics / "tx_bytes");
  // Both counters are needed; one missing or malformed file gives none.
  if (!rx || !tx) return std::nullopt;
  return TrafficCounters{*rx, *tx};
}

bool SysfsInterfaceTable::attached(const std::string& name) const {
  if (!is_valid_interface_name(name) || name == "." || name == "..") return false;
  // Only a carrier file holding 1 counts as attached; 0, an unreadable file or a malformed one
  // gives false.
  return read_counter_file(root_ / name / "carrier") == 1;
}

std::unique_ptr<InterfaceTable> system_interface_table() {
  // Uses the constructor's default root and lister.
  return std::make_unique<SysfsInterfaceTable>();
}

}  // namespace hl
