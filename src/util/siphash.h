// SipHash: a keyed 64-bit hash of a byte string, made for hash tables whose keys come from
// outside. Without the 128-bit key nobody can choose strings that share a hash, so a table
// indexed by it cannot be flooded into one long probe chain.
//
// SipHash<c, d> does c compression rounds per 8-byte word and d finalisation rounds:
// SipHash<1, 3> is the fast variant for tables, SipHash<2, 4> the original one.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

namespace roriv::util {

namespace siphash_detail {

struct State {
  uint64_t v0, v1, v2, v3;
  void Round() {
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
};

// The little-endian 64-bit word at p.
inline uint64_t Load64(const unsigned char* p) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

}  // namespace siphash_detail

template <int C, int D>
uint64_t SipHash(uint64_t k0, uint64_t k1, std::string_view data) {
  siphash_detail::State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  const unsigned char* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) {
    uint64_t m = siphash_detail::Load64(p);
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.Round();
    s.v0 ^= m;
  }
  // The last word: the remaining bytes, with the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = 0; i < (n & 7); ++i) last |= static_cast<uint64_t>(p[i]) << (8 * i);
  s.v3 ^= last;
  for (int i = 0; i < C; ++i) s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace roriv::util
