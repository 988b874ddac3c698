// Time: sleeping, a monotonic millisecond clock, and the local wall-clock time.
#pragma once

#include <cstdint>

namespace hx {

void SleepMs(int32_t ms);

// Milliseconds since an arbitrary fixed point; never goes back.
int64_t MonotonicMs();

struct LocalTime {
  int32_t year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

}  // namespace hx
