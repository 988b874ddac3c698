// HXX_SetReplyTimeout: the application's bound on each wait for an answer,
// for tools that let their user choose it.
#include "hexlane/hexlane.h"
#include "protocol/timing.h"

extern "C" int32_t HXAPI HXX_SetReplyTimeout(int32_t milliseconds) {
  if (milliseconds < 0) return HX_ERR_INVALID_ARG;
  hx::SetAnswerWaitMs(milliseconds);
  return 0;
}
