#pragma once
// The web interface's files, carried inside the executable as brotli streams in a read-only
// table, with the hashes the page's security policy must allow. The asset generator writes the
// table from the built interface (ui/dist); nothing in it changes at run time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/perfect_hash.h"

namespace hl {

enum class PolicyHashKind : std::uint8_t { Script = 0, Style = 1 };

// One source expression for the policy, quotes included: "'sha256-…='".
struct PolicyHash {
  PolicyHashKind kind;
  std::string_view source;
  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

struct AssetTable {
  // Asset key ("/index.html") -> complete brotli stream of the file.
  PerfectHashMap<std::string_view> files;
  // Added to the policy of every page.
  std::span<const PolicyHash> global_hashes;
  // Added only to the named page's policy.
  PerfectHashMap<std::span<const PolicyHash>> page_hashes;

  // The decoded file, or none when the key is not held or its stream does not decode. Every call
  // decodes anew: nothing is kept decoded in memory.
  std::optional<std::string> lookup(std::string_view key) const;

  // The entries in stored order, streams as stored.
  std::span<const PerfectHashEntry<std::string_view>> entries() const { return files.entries; }

  // The global hashes in order, then the page's own when the table names the page.
  std::vector<PolicyHash> policy_hashes(std::string_view page_key) const;
};

// Decodes a complete brotli stream; none on any decoding error or a stream cut short.
std::optional<std::string> decode_brotli(std::string_view stream);

// The table compiled into the executable (written by the asset generator).
const AssetTable& embedded_asset_table();

}  // namespace hl
