/*
 * Computes SipHash-1-3 with a 128-bit result. The key seeds four 64-bit state words. Each whole
 * 8-byte input word, read little-endian, is mixed in by one round. A last word then carries the
 * length's low byte and the tail bytes. Three rounds come before each of the two folds that give
 * h1 and h2.
 */
#include "shell/siphash.h"

#include <bit>

namespace hl {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }

  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le64(const char* p) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i)
    word = (word << 8) | static_cast<unsigned char>(p[i]);
  return word;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;

  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8)
    s.absorb(load_le64(bytes.data() + i));

  // For 11 bytes, whole is 8, so the top byte holds 11 and bytes 8 to 10 fill the low three. A
  // 256-byte input puts 0 in the top byte.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  s.absorb(last);

  s.v2 ^= 0xee;
  for (int i = 0; i < 3; ++i)
    s.round();
  const std::uint64_t h1 = s.fold();
  s.v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i)
    s.round();
  return {h1, s.fold()};
}

}  // namespace hl
