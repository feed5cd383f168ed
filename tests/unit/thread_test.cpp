#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace roriv::platform {
namespace {

struct Bounds {
  uintptr_t low = 0;
  size_t size = 0;
};

Bounds Current() {
  Bounds b;
  EXPECT_TRUE(CurrentStackBounds(&b.low, &b.size));
  uintptr_t here = CurrentStackAddress();
  EXPECT_GE(here, b.low);
  EXPECT_LT(here, b.low + b.size);
  return b;
}

// Uses about `depth` times 16 KiB of stack below the caller; returns depth + 1.
[[gnu::noinline]] int Burn(int depth) {
  volatile char pad[16 << 10];
  std::memset(const_cast<char*>(pad), 1, sizeof pad);
  return pad[depth % sizeof pad] + (depth == 0 ? 0 : Burn(depth - 1));
}

constexpr size_t kSize = size_t{128} << 20;
// What a guard page or two may take from the requested size.
constexpr size_t kSlack = size_t{1} << 20;

TEST(StackTest, RunsWithTheRequestedStackNestedAndAgain) {
  for (int round = 0; round < 2; ++round) {
    bool ran_outer = false;
    bool ran_inner = false;
    RunWithStack(kSize, [&] {
      Bounds outer = Current();
      EXPECT_GE(outer.size + kSlack, kSize);
      // 32 MiB: more than a default main-thread stack holds.
      EXPECT_EQ(Burn(2048), 2049);
      RunWithStack(kSize / 2, [&] {
        Bounds inner = Current();
        EXPECT_GE(inner.size + kSlack, kSize / 2);
        EXPECT_NE(inner.low, outer.low);
        EXPECT_EQ(Burn(1024), 1025);
        ran_inner = true;
      });
      Bounds again = Current();
      EXPECT_EQ(again.low, outer.low);
      EXPECT_EQ(again.size, outer.size);
      ran_outer = true;
    });
    EXPECT_TRUE(ran_outer);
    EXPECT_TRUE(ran_inner);
  }
}

}  // namespace
}  // namespace roriv::platform
