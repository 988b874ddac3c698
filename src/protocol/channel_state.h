// What the channel exchange takes out of the receive side that is one for the
// whole library: the single-packet channel buffer, the assembled broadcast,
// the broadcast's outcome, the last channel command and the sender address of
// the last read. Each step is one locked step, so that a receive thread never
// tears what a caller takes, nor a caller what a receive thread writes.
#pragma once

#include <cstdint>
#include <vector>

#include "link/itransport.h"

namespace hx {

// Channel data taken out for one delivery.
struct ChannelData {
  bool present = false;        // there was something (for assembled data: complete)
  std::vector<uint8_t> bytes;  // at least len bytes
  uint32_t len = 0;
  int32_t command = 0;  // the last channel command when it was taken
};

int32_t LastChannelCommand();
// Receive threads; a port's assembly lock may be held (the shared lock comes second).
void SetLastChannelCommand(int32_t code);

// The single-packet channel buffer, emptied, with the last channel command
// set back to 0. With onlyWhenWaiting, nothing is taken (and present is
// false) unless a length and a last command are both there.
ChannelData TakeSingleChannel(bool onlyWhenWaiting);
// Drops the single-packet channel data and the last channel command.
void ClearSingleChannel();

// The assembled broadcast data; its buffers are released and the last channel
// command set back to 0. An assembly in progress is left alone (present false).
ChannelData TakeBroadcastData();
int32_t BroadcastResult();
void SetBroadcastResult(int32_t result);
uint8_t BroadcastAckStatus();

// Receive threads: the sender of every read (empty when it names none).
void StoreSenderAddress(const char* address);
// The last read's sender (kAddressLen bytes, NUL-terminated).
void CopySenderAddress(char* out);

}  // namespace hx
