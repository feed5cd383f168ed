#include "util/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace roriv::util {
namespace {

TEST(SipHash, PublishedVectorsOfTheOriginalVariant) {
  // Key 00 01 .. 0f, message 00 01 .. (n - 1): the reference outputs of SipHash-2-4, which
  // shares the round, the padding and the finalisation with the table variant.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    size_t n;
    uint64_t want;
  };
  const Case cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},
                        {2, 0x0d6c8009d9a94f5aULL}, {3, 0x85676696d7fb7e2dULL},
                        {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL},
                        {15, 0xa129ca6149be45e5ULL}};
  for (const Case& c : cases) {
    std::string msg;
    for (size_t i = 0; i < c.n; ++i) msg += static_cast<char>(i);
    EXPECT_EQ((SipHash<2, 4>(k0, k1, msg)), c.want) << "length " << c.n;
  }
}

TEST(SipHash, TheKeyChangesTheHash) {
  EXPECT_NE((SipHash<1, 3>(1, 2, "key")), (SipHash<1, 3>(1, 3, "key")));
  EXPECT_NE((SipHash<1, 3>(1, 2, "key")), (SipHash<1, 3>(2, 2, "key")));
}

}  // namespace
}  // namespace roriv::util
