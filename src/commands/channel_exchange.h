// The channel exchange's rules that need no port: the channel codes, sending
// a caller's data on a channel, the meaning of the terminal's acknowledgement
// and how received channel data is copied to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx {

constexpr int32_t kBroadcastChannel = 176;

// 160..168 and 176.
bool IsChannelCode(int32_t command);
// Channels whose data arrives in several packets: 161, 163, 164 and 176.
bool IsAssembledChannel(int32_t command);

// Sends data on the channel in 1024-byte blocks, a pause after every attempt,
// without waiting for acknowledgements: 0, the send error after three
// failures of one packet (its message purged), or 2802 when the link is
// unusable while the send buffer is full.
int32_t SendChannelPackets(int32_t link, uint8_t command, const uint8_t* data, size_t length);

// The terminal's status byte of a channel acknowledgement as a result: 1 means
// nothing was taken (2801); any other value, read as signed, is returned as it is.
int32_t ChannelAckResult(uint8_t status);

// Channel data taken out of the receive side for one delivery.
struct ChannelData {
  bool present = false;        // a buffer exists (for assembled data: a first packet came)
  std::vector<uint8_t> bytes;  // at least len bytes
  uint32_t len = 0;
};

// Assembled data (161, 163, 164, 176): 2812 without a buffer; 2806 when it is
// longer than *length (data holds the first *length bytes, *length unchanged);
// else the bytes are copied, *length set and 0 returned.
int32_t DeliverAssembled(const ChannelData& taken, void* data, int32_t* length);
// Single-packet data: as much as fits is copied and *length becomes the full
// length, so a cut copy shows as *length above the capacity.
void DeliverSingle(const ChannelData& taken, void* data, int32_t* length);

}  // namespace hx
