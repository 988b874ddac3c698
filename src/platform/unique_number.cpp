// The unique numbers of unique_number.h.
#include "platform/unique_number.h"

#include <atomic>
#include <chrono>
#include <random>

namespace hx {

uint64_t UniqueNumber(uint64_t processId) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [processId] {
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device rd;
      s ^= (static_cast<uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {  // no entropy source: the clock and the process id serve
    }
    return s ^ (processId << 40);
  }();
  uint64_t x = seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  x ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 33;  // spread the bits so that neighbouring calls differ everywhere
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return x;
}

}  // namespace hx
