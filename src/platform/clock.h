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

namespace testing {
// A clock that only moves when told: while in use, MonotonicMs reads it and
// SleepMs advances it instead of sleeping, so a harness runs timed protocol
// steps without waiting. For tests and fuzzing only.
void UseManualClock(bool on);
void AdvanceManualClock(int64_t ms);
}  // namespace testing

}  // namespace hx
