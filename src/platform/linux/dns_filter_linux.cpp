/*
 * Keeps DNS queries in the tunnel on Linux with one nftables table per holder, named from the
 * holder's PID and start time. Every change runs nft as root with the ruleset on standard input.
 * Each write first creates and deletes the holder's table in the same batch, so holding replaces
 * an older copy, and releasing works whether or not the table exists. release_dns_filters_unless
 * lists the inet tables and reads each holder back from its table's name. It then releases those
 * the caller reports as not running.
 */
#include "platform/dns_filter.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "platform/linux/root_owned.h"
#include "platform/linux/root_program.h"
#include "platform/network_interfaces.h"

namespace hl {
namespace {

// Only these fixed places are tried, each only when root_controlled_file accepts it; the search
// path is never used.
constexpr const char* kNftPlaces[] = {"/usr/sbin/nft", "/sbin/nft"};
// Each nft run is given this limit through run_root_program.
constexpr std::chrono::seconds kProgramLimit{20};

std::optional<std::filesystem::path> nft_program() {
  for (const char* place : kNftPlaces) {
    if (auto program = root_controlled_file(place)) return program;
  }
  return std::nullopt;
}

Result<std::string> run_nft(std::vector<std::string> args, std::string_view input) {
  const auto program = nft_program();
  if (!program) return AppError::command("nftables (nft) is not installed");
  return run_root_program(*program, std::move(args), input, kProgramLimit);
}

// The table made first, so that deleting it is never a failure: both in one transaction.
std::string fresh_table(const std::string& name) {
  // For a table t, the text is 'table inet t {}' followed by 'delete table inet t'. Declaring the
  // table first means the delete always has something to remove, even when t did not exist.
  return "table inet " + name + " {}\ndelete table inet " + name + "\n";
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or blanks, and the whole text must be consumed, so '12a' or an empty
  // part gives none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The owner a table's name gives, when it is one of these filters'.
std::optional<DnsFilterOwner> owner_of(std::string_view name) {
  if (!name.starts_with(kDnsFilterPrefix)) return std::nullopt;
  name.remove_prefix(std::string_view(kDnsFilterPrefix).size());
  // After the prefix, '1234_567890' splits at the first '_' into PID 1234 and start 567890. A PID
  // above UINT32_MAX, or either part not a plain number, means the table is not one of these
  // filters.
  const std::size_t split = name.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  const auto pid = number(name.substr(0, split));
  const auto start = number(name.substr(split + 1));
  if (!pid || !start || *pid > UINT32_MAX) return std::nullopt;
  return DnsFilterOwner{static_cast<std::uint32_t>(*pid), *start};
}

}  // namespace

std::string dns_filter_name(const DnsFilterOwner& owner) {
  return kDnsFilterPrefix + std::to_string(owner.pid) + "_" + std::to_string(owner.start);
}

bool dns_filter_available() {
  return nft_program().has_value();
}

Status hold_dns_to_tunnel(const DnsFilterOwner& owner) {
  const std::string name = dns_filter_name(owner);
  // Nothing in it comes from outside: the names are this product's, the numbers the holder's.
  const std::string ruleset = fresh_table(name) + "table inet " + name +
                              " {\n"
                              "  chain output {\n"
                              "    type filter hook output priority filter; policy accept;\n"
                              "    oifname { \"lo\", \"" +
                              std::string(kTunnelInterfaceName) +
                              "\" } accept\n"
                              "    meta skuid 0 accept\n"
                              "    meta l4proto { tcp, udp } th dport { 53, 853 } drop\n"
                              "  }\n"
                              "}\n";
  auto ran = run_nft({"-f", "-"}, ruleset);
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

Status release_dns_filter(const DnsFilterOwner& owner) {
  auto ran = run_nft({"-f", "-"}, fresh_table(dns_filter_name(owner)));
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

void release_dns_filters_unless(const std::function<bool(const DnsFilterOwner&)>& running) {
  if (!nft_program()) return;
  // Without nft there is nothing to list, and a failed listing leaves every table in place.
  const auto tables = run_nft({"list", "tables", "inet"}, "");
  if (!tables.ok()) return;
  for (std::string_view line : split_lines(*tables)) {
    line = trim_unicode(line);
    constexpr std::string_view kTable = "table inet ";
    if (!line.starts_with(kTable)) continue;
    // Each listed line reads 'table inet <name>'. Tables whose names do not parse are left alone,
    // and a failed release is ignored so the rest are still tried.
    const auto owner = owner_of(line.substr(kTable.size()));
    if (owner && !running(*owner)) (void)release_dns_filter(*owner);
  }
}

}  // namespace hl
