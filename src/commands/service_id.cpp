#include "commands/service_id.h"

#include <cmath>

#ifndef HEXLANE_SERVICE_ID_K
#define HEXLANE_SERVICE_ID_K 3.0
#endif
#ifndef HEXLANE_SERVICE_ID_M
#define HEXLANE_SERVICE_ID_M 257.0
#endif
#ifndef HEXLANE_SERVICE_ID_T
#define HEXLANE_SERVICE_ID_T 17, 91, 203, 44, 158
#endif

namespace hx {

namespace {
constexpr double kK = HEXLANE_SERVICE_ID_K;
constexpr double kM = HEXLANE_SERVICE_ID_M;
constexpr int32_t kT[5] = {HEXLANE_SERVICE_ID_T};

uint8_t UnscrambleByte(uint8_t byte, int32_t position) {
  const double v = byte;
  double p = v;
  for (int i = 0; i < 2; ++i) p = std::fmod(std::pow(p, kK), kM);
  const double p2 = p;
  double q = p2;
  for (int i = 0; i < 3; ++i) q = std::fmod(std::pow(q, kK), kM);
  const double p5 = q;
  double r = std::fmod(p5 * p2 * v, kM);
  r -= kT[position % 5];
  return static_cast<uint8_t>(static_cast<int64_t>(r) & 0xFF);
}
}  // namespace

void UnscrambleServiceId(uint8_t* buf, int32_t count) {
  for (int32_t i = 0; i < count; ++i) buf[i] = UnscrambleByte(buf[i], i);
}

void ScrambleServiceId(uint8_t* buf, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    for (int v = 0; v < 256; ++v) {
      if (UnscrambleByte(static_cast<uint8_t>(v), i) == buf[i]) {
        buf[i] = static_cast<uint8_t>(v);
        break;
      }
    }
  }
}

}  // namespace hx
