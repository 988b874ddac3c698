// The manual clock: one counter for the whole process, the same on every OS.
#include "platform/manual_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace hx {

namespace {
std::atomic<bool> g_manual{false};
// Starts far from zero, so that differences to it never look like "long ago".
std::atomic<int64_t> g_manualNow{int64_t{1} << 40};
}  // namespace

bool ManualClockNow(int64_t* now) {
  if (!g_manual.load(std::memory_order_acquire)) return false;
  *now = g_manualNow.load(std::memory_order_acquire);
  return true;
}

bool ManualClockSleep(int32_t ms) {
  if (!g_manual.load(std::memory_order_acquire)) return false;
  if (ms > 0) g_manualNow.fetch_add(ms, std::memory_order_acq_rel);
  return true;
}

namespace testing {
void UseManualClock(bool on) { g_manual.store(on, std::memory_order_release); }
void AdvanceManualClock(int64_t ms) {
  if (ms > 0) g_manualNow.fetch_add(ms, std::memory_order_acq_rel);
}
}  // namespace testing

}  // namespace hx
