/*
 * Builds and queries hash-displace-compress layouts. Each key's 128-bit SipHash-1-3 output splits
 * into a bucket hash g and two mixers f1 and f2. A bucket's displacement pair (d1, d2) sends each
 * of its keys to slot (d2 + f1*d1 + f2) mod n. The builder tries hash keys from a fixed splitmix64
 * sequence until every bucket finds a collision-free pair, and lookups repeat the same arithmetic.
 */
#include "shell/perfect_hash.h"

#include <algorithm>
#include <numeric>

#include "shell/siphash.h"

namespace hl {
namespace {

struct KeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

// g is the high half of h1 and f1 its low half; f2 is the low half of h2, whose high half goes
// unused.
KeyHashes hash_key_text(std::uint64_t hash_key, std::string_view key) {
  const SipHash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::size_t displace(const KeyHashes& h, Displacement d, std::size_t entry_count) {
  // Unsigned 32-bit arithmetic wraps, as the layout requires.
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
  return mixed % entry_count;
}

// Keys per displacement pair: few pairs keep the table small, enough keep the search short.
constexpr std::size_t kKeysPerPair = 5;
constexpr int kHashKeyTries = 256;

std::optional<PerfectHashLayout> try_layout(std::uint64_t hash_key,
                                            std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  // Ceiling division: 12 keys give 3 pairs and 10 keys give 2.
  const std::size_t pair_count = (n + kKeysPerPair - 1) / kKeysPerPair;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (std::string_view key : keys)
    hashes.push_back(hash_key_text(hash_key, key));

  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i)
    buckets[hashes[i].g % pair_count].push_back(i);
  std::vector<std::size_t> bucket_order(pair_count);
  std::iota(bucket_order.begin(), bucket_order.end(), 0);
  // The largest buckets are placed first, while most slots are still free. The stable sort keeps
  // equal sizes in index order, so the result stays reproducible.
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  PerfectHashLayout layout{hash_key, std::vector<Displacement>(pair_count, {0, 0}),
                           std::vector<std::size_t>(n, kFree)};
  std::vector<std::size_t> placed;
  for (std::size_t b : bucket_order) {
    const auto& bucket = buckets[b];
    bool found = false;
    // d1 and d2 each run over 0..n-1, so one bucket tries at most n*n pairs before the hash key is
    // abandoned.
    for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
        placed.clear();
        for (std::size_t key : bucket) {
          const std::size_t slot = displace(hashes[key], {d1, d2}, n);
          // A collision, with an earlier bucket or within this one, stops the attempt, and the
          // slots it already took are freed below.
          if (layout.order[slot] != kFree) break;
          layout.order[slot] = key;
          placed.push_back(slot);
        }
        if (placed.size() == bucket.size()) {
          layout.pairs[b] = {d1, d2};
          found = true;
        } else {
          for (std::size_t slot : placed)
            layout.order[slot] = kFree;
        }
      }
    }
    if (!found) return std::nullopt;
  }
  return layout;
}

// splitmix64: a fixed sequence of candidate hash keys, so a build is reproducible.
std::uint64_t next_candidate(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

PerfectHashPlace perfect_hash_place(std::uint64_t hash_key, std::span<const Displacement> pairs,
                                    std::size_t entry_count, std::string_view key) {
  const KeyHashes h = hash_key_text(hash_key, key);
  // This repeats try_layout's bucket choice and displacement, so a key placed at build time lands
  // on the same entry here.
  const std::size_t pair = h.g % pairs.size();
  return {pair, displace(h, pairs[pair], entry_count)};
}

std::optional<PerfectHashLayout> layout_perfect_hash(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  // Duplicates are refused before searching, because equal keys always share a slot and no pair
  // could separate them.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  // No keys give an empty layout with hash key 0; a map built from it has no pairs, and find
  // reports nothing.
  if (keys.empty()) return PerfectHashLayout{};

  std::uint64_t state = 0;
  for (int attempt = 0; attempt < kHashKeyTries; ++attempt) {
    if (auto layout = try_layout(next_candidate(state), keys)) return layout;
  }
  return std::nullopt;
}

}  // namespace hl
