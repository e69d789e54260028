#pragma once
// The Linux interface table: names from if_nameindex (the calling thread's network namespace) and
// 64-bit byte counters from <sysfs>/<name>/statistics. The counters of getifaddrs are 32-bit and
// wrap at 4 GiB, so they are never used.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace hl {

class SysfsInterfaceTable final : public InterfaceTable {
 public:
  using NameLister = std::function<std::optional<std::vector<std::string>>()>;

  // Both seams exist for tests: a synthetic statistics folder and a fixed list of names.
  explicit SysfsInterfaceTable(std::filesystem::path sysfs_net_root = "/sys/class/net",
                               NameLister list_names = {});

  std::optional<std::vector<std::string>> names() const override;
  std::optional<TrafficCounters> counters(const std::string& name) const override;
  // "carrier" reads 1: up, and (for a TUN device) an engine attached. A device nobody holds reads
  // 0, and one that is down cannot be read.
  bool attached(const std::string& name) const override;

 private:
  std::filesystem::path root_;
  NameLister list_names_;
};

// The names if_nameindex reports, in index order; none when it fails.
std::optional<std::vector<std::string>> list_interface_names_by_index();

}  // namespace hl
