// The manual clock of the tests (hx::testing::UseManualClock), shared by
// every backend's clock functions.
#pragma once

#include <cstdint>

namespace hx {

// True, with the manual clock's time, while it is in use.
bool ManualClockNow(int64_t* now);
// True when the manual clock is in use and has been advanced by ms instead.
bool ManualClockSleep(int32_t ms);

}  // namespace hx
