// The unscrambling is a per-position map over byte values; scrambling inverts
// it by tabulating each of the five positions once.
#include "commands/service_id.h"

#include <array>
#include <cmath>

// The build sets these from src/commands/settings.cmake; the defaults here are
// the same, for compiles outside the build (the Windows compile check).
#ifndef HX_SID_K
#define HX_SID_K 3
#endif
#ifndef HX_SID_M
#define HX_SID_M 257
#endif
#ifndef HX_SID_T
#define HX_SID_T 17, 91, 203, 44, 158
#endif

namespace hx {

namespace {

constexpr double kK = HX_SID_K;
constexpr double kM = HX_SID_M;
constexpr int32_t kT[5] = {HX_SID_T};

uint8_t UnscrambleByte(uint8_t byte, int position) {
  const double v = byte;
  double p = v;
  for (int i = 0; i < 2; ++i) p = std::fmod(std::pow(p, kK), kM);
  const double p2 = p;
  double q = p2;
  for (int i = 0; i < 3; ++i) q = std::fmod(std::pow(q, kK), kM);
  const double p5 = q;
  double r = std::fmod(p5 * p2 * v, kM);
  r -= kT[position % 5];
  return static_cast<uint8_t>(static_cast<int32_t>(r));
}

// inverse[position % 5][plain] = scrambled, or -1 when nothing maps to plain.
using InverseTable = std::array<std::array<int16_t, 256>, 5>;

const InverseTable& Inverse() {
  static const InverseTable table = [] {
    InverseTable t;
    for (int pos = 0; pos < 5; ++pos) {
      t[pos].fill(-1);
      for (int x = 0; x < 256; ++x) t[pos][UnscrambleByte(static_cast<uint8_t>(x), pos)] = static_cast<int16_t>(x);
    }
    return t;
  }();
  return table;
}

}  // namespace

void UnscrambleServiceId(uint8_t* buf, int n) {
  for (int i = 0; i < n; ++i) buf[i] = UnscrambleByte(buf[i], i);
}

bool ScrambleServiceId(uint8_t* buf, int n) {
  const InverseTable& inv = Inverse();
  for (int i = 0; i < n; ++i)
    if (inv[i % 5][buf[i]] < 0) return false;
  for (int i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(inv[i % 5][buf[i]]);
  return true;
}

}  // namespace hx
