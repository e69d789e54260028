#pragma once
// A read-only map from text keys to values with a perfect hash (hash, displace and compress over
// SipHash-1-3): one hash, one displacement pair and one key comparison per lookup, no probing.
// The asset generator lays the maps out at build time; the executable only looks them up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hl {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

template <typename Value>
struct PerfectHashEntry {
  std::string_view key;  // UTF-8, compared byte for byte
  Value value;
};

// Where a key falls: the displacement pair it uses and the entry it lands on.
struct PerfectHashPlace {
  std::size_t pair;
  std::size_t entry;
};

// `pairs` and the entry count must not be empty.
PerfectHashPlace perfect_hash_place(std::uint64_t hash_key, std::span<const Displacement> pairs,
                                    std::size_t entry_count, std::string_view key);

template <typename Value>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> pairs;
  std::span<const PerfectHashEntry<Value>> entries;

  // The value of `key`, or null when the map does not hold it.
  const Value* find(std::string_view key) const {
    if (pairs.empty() || entries.empty()) return nullptr;
    const auto& entry = entries[perfect_hash_place(hash_key, pairs, entries.size(), key).entry];
    return entry.key == key ? &entry.value : nullptr;
  }
};

// A layout for a set of distinct keys: `order[i]` is the position in the input of the key that
// entry i holds. The same keys always give the same layout.
struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> pairs;
  std::vector<std::size_t> order;
};

// None when the keys hold a duplicate or no layout was found within the tries.
std::optional<PerfectHashLayout> layout_perfect_hash(std::span<const std::string_view> keys);

}  // namespace hl
