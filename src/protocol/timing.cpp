/*
 * Turns a named wait into milliseconds: a nominal length from a fixed table, which is either
 * replaced by the application's own bound or multiplied by a scale. Both settings are process-wide
 * atomics, so a change applies from the next WaitMs call and not to waits already under way.
 */
#include "protocol/timing.h"

#include <atomic>

namespace hx {

namespace {
std::atomic<int32_t> g_scale{1000};
std::atomic<int32_t> g_answerWait{0};

bool IsAnswerWait(Wait w) { return w == Wait::ReplyKind1 || w == Wait::Reply || w == Wait::Channel; }

int32_t Nominal(Wait w) {
  switch (w) {
    case Wait::ReplyKind1:
      return 25000;
    case Wait::Reply:
      return 17000;
    case Wait::Channel:
      return 18000;
    case Wait::ChannelPace:
      return 250;
    case Wait::WatchdogLimit:
      return 30000;
    case Wait::SendPause:
      return 100;
    case Wait::AddressRetry:
      return 200;
    case Wait::PartialPacket:
      return 10;
    case Wait::ProgressClose:
      return 500;
    case Wait::DialogStart:
      return 100;
    case Wait::FirmwareInstall:
      return 600000;
  }
  return 0;
}
}  // namespace

int32_t WaitMs(Wait w) {
  if (w == Wait::PartialPacket) return Nominal(w);  // already short; scaling would only add flakiness
  // The application chose it in real time: the tests' scale does not apply.
  if (const int32_t chosen = g_answerWait.load(std::memory_order_relaxed); chosen > 0 && IsAnswerWait(w)) return chosen;
  // Multiplied in 64 bits, since 600000 ms at a scale of 3580 would already overflow 32. At scale
  // 10, 250 ms becomes 2.
  const int64_t ms = int64_t{Nominal(w)} * g_scale.load(std::memory_order_relaxed) / 1000;
  // 100 ms at scale 5 divides down to 0, so the floor keeps it a real wait.
  return ms < 1 ? 1 : static_cast<int32_t>(ms);
}

void SetTimeScale(int32_t perMille) { g_scale.store(perMille > 0 ? perMille : 1000); }

void SetAnswerWaitMs(int32_t ms) { g_answerWait.store(ms > 0 ? ms : 0); }

}  // namespace hx
