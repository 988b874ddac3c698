// POSIX time functions.
#include "platform/clock.h"
#include "platform/manual_clock.h"

#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace hx {

// Sleeping and the monotonic reading ask the manual clock first and turn to the system only when
// it is not in use, while the local time comes from the system either way.
void SleepMs(int32_t ms) {
  if (ManualClockSleep(ms)) return;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t MonotonicMs() {
  if (int64_t manual = 0; ManualClockNow(&manual)) return manual;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LocalTime GetLocalTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalTime{tmv.tm_year + 1900,
                   tmv.tm_mon + 1,
                   tmv.tm_mday,
                   tmv.tm_hour,
                   tmv.tm_min,
                   tmv.tm_sec,
                   static_cast<int32_t>(tv.tv_usec / 1000)};
}

}  // namespace hx
