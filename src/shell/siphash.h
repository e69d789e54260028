#pragma once
// SipHash-1-3 with its 128-bit output: one compression round per word and three finalisation
// rounds. The embedded asset table's perfect hash is defined over it, both at build time (the
// generator) and at run time (the lookup), so the two must share this one implementation.

#include <cstdint>
#include <string_view>

namespace hl {

struct SipHash128 {
  std::uint64_t h1;  // the first output word
  std::uint64_t h2;  // the second output word
};

// Hashes `bytes` exactly as given (no length prefix, no terminator) with the key (k0, k1).
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace hl
