// Win32 time: Sleep, the performance counter, and the local clock.
#include "platform/clock.h"
#include "platform/manual_clock.h"

#include <windows.h>

namespace hx {

void SleepMs(int32_t ms) {
  if (ManualClockSleep(ms)) return;
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

// The performance counter, not the tick count: ticks advance in steps of about 16 ms.
int64_t MonotonicMs() {
  if (int64_t manual = 0; ManualClockNow(&manual)) return manual;
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t ticks = static_cast<int64_t>(now.QuadPart);
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

LocalTime GetLocalTime() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace hx
