// The protocol's waits, in one place. Tests scale them down so the suite
// runs in seconds; the library itself always runs at full scale.
#pragma once

#include <cstdint>

namespace hx {

enum class Wait {
  ReplyKind1,       // 25000 ms: reply time-out on port kind 1
  Reply,            // 17000 ms: reply time-out on other ports
  Channel,          // 18000 ms: channel acknowledgement or data
  ChannelPace,      // 250 ms: after each channel packet sent
  WatchdogLimit,    // 30000 ms: an incomplete transfer is abandoned after more than this
  SendPause,        // 100 ms: before each send attempt
  AddressRetry,     // 200 ms: between address look-ups on an empty WiFi table
  PartialPacket,    // 10 ms: the rest of a split packet must follow within this
  ProgressClose,    // 500 ms: a finished transfer's dialog stays this long
  DialogStart,      // 100 ms: after starting a progress dialog
  FirmwareInstall,  // 600000 ms: longest wait for a terminal to install a firmware image
};

int32_t WaitMs(Wait w);

// Scale of all waits in per mille (1000 = as specified). Test use only.
void SetTimeScale(int32_t perMille);

// The application's own bound on the waits for an answer (Reply,
// ReplyKind1, Channel), in ms; 0 gives them back their nominal lengths.
void SetAnswerWaitMs(int32_t ms);

}  // namespace hx
