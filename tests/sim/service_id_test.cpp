// Service-identifier scrambling: the unscrambling permutes every byte value at
// every position, equals exact modular arithmetic, and scrambling inverts it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "commands/service_id.h"

namespace {

// The build supplies the exponent base, the modulus and the five offsets as macros.
constexpr int64_t kK = HX_TEST_SID_K;
constexpr int64_t kM = HX_TEST_SID_M;
constexpr int64_t kT[5] = {HX_TEST_SID_T};

// Squares and multiplies, reducing at every step. For 3^5 mod 7, r becomes 3, b goes 3, 2, 4, and
// r ends as 12 mod 7 = 5. The square of m - 1 must fit in 64 bits.
int64_t PowMod(int64_t b, int64_t e, int64_t m) {
  int64_t r = 1 % m;
  b %= m;
  for (; e > 0; e >>= 1, b = b * b % m)
    if (e & 1) r = r * b % m;
  return r;
}

TEST(ServiceIdScrambling, UnscramblingIsAPermutationAtEveryPosition) {
  for (int pos = 0; pos < 5; ++pos) {
    std::set<int> images;
    for (int v = 0; v < 256; ++v) {
      uint8_t buf[5] = {};
      buf[pos] = static_cast<uint8_t>(v);
      hx::UnscrambleServiceId(buf, pos + 1);
      images.insert(buf[pos]);
    }
    // Fewer than 256 images would mean two values fall together, and no scrambling could undo
    // that.
    EXPECT_EQ(images.size(), 256u) << "position " << pos;
  }
}

TEST(ServiceIdScrambling, DoubleArithmeticEqualsExactModularPower) {
  // p2 = v^(K^2), p5 = v^(K^5), r = p5 * p2 * v, all mod M.
  const int64_t k2 = kK * kK, k5 = k2 * kK * kK * kK;
  // Seven positions run past the five offsets, so positions 5 and 6 must use offsets 0 and 1
  // again.
  for (int pos = 0; pos < 7; ++pos) {
    for (int v = 0; v < 256; ++v) {
      uint8_t buf[7] = {};
      buf[pos] = static_cast<uint8_t>(v);
      hx::UnscrambleServiceId(buf, 7);
      const int64_t r = PowMod(v, k5, kM) * PowMod(v, k2, kM) % kM * v % kM - kT[pos % 5];
      // The offset is subtracted after the reduction, so r can be negative. The cast keeps the low
      // eight bits, and -3 becomes 253.
      ASSERT_EQ(buf[pos], static_cast<uint8_t>(static_cast<int32_t>(r))) << "v " << v << " pos " << pos;
    }
  }
}

TEST(ServiceIdScrambling, ScrambleThenUnscrambleRestoresEveryByteValue) {
  uint8_t all[256];
  // 7 is odd, so the 256 bytes hold every value once.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t buf[256];
  std::memcpy(buf, all, sizeof buf);
  ASSERT_TRUE(hx::ScrambleServiceId(buf, 256));
  // Without this check a pair of functions that did nothing would pass.
  EXPECT_NE(std::memcmp(buf, all, sizeof buf), 0);
  hx::UnscrambleServiceId(buf, 256);
  EXPECT_EQ(std::memcmp(buf, all, sizeof buf), 0);

  uint8_t id[8];
  std::memcpy(id, "SERVICE1", 8);
  ASSERT_TRUE(hx::ScrambleServiceId(id, 8));
  hx::UnscrambleServiceId(id, 8);
  EXPECT_EQ(std::memcmp(id, "SERVICE1", 8), 0);
}

TEST(ServiceIdScrambling, CountZeroChangesNothing) {
  uint8_t buf[2] = {0x41, 0x42};
  hx::UnscrambleServiceId(buf, 0);
  EXPECT_TRUE(hx::ScrambleServiceId(buf, 0));
  EXPECT_EQ(buf[0], 0x41);
  EXPECT_EQ(buf[1], 0x42);
}

}  // namespace
