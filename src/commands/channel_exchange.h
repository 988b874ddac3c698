// The channel exchange (HX_MakeTrans): sending a caller's data on a channel
// (160 to 168, or the broadcast 176) and handing over what a terminal sent on
// one, with the rules that need no port (channel codes, sending, the
// acknowledgement's meaning, copying to the caller) beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "protocol/command_table.h"
#include "protocol/channel_state.h"
#include "protocol/transaction.h"

namespace hx {

// send (its low byte) non-zero: sends *length bytes of data on *command and
// waits for the acknowledgement. Zero: receives on *command (0: whatever
// arrived last) into data of capacity *length; address receives the sender.
int32_t MakeTrans(CCommandPort& port, int32_t* command, int32_t send, void* data, int32_t* length, char* address);

constexpr int32_t kBroadcastChannel = CodeOf(Cmd::Broadcast);

// 160..168 and 176.
bool IsChannelCode(int32_t command);
// Channels whose data arrives in several packets: 161, 163, 164 and 176.
bool IsAssembledChannel(int32_t command);

// Sends data on the channel in 1024-byte blocks, a pause after every attempt,
// without waiting for acknowledgements: 0, the send error after three
// failures of one packet (its message purged), or 2802 when the link is
// unusable while the send buffer is full.
int32_t SendChannelPackets(CLinkState& link, uint8_t command, const uint8_t* data, size_t length);

// The terminal's status byte of a channel acknowledgement as a result: 1 means
// nothing was taken (2801); any other value, read as signed, is returned as it is.
int32_t ChannelAckResult(uint8_t status);

// Assembled data (161, 163, 164, 176): 2812 without a buffer; 2806 when it is
// longer than *length (data holds the first *length bytes, *length unchanged);
// else the bytes are copied, *length set and 0 returned.
int32_t DeliverAssembled(const ChannelData& taken, void* data, int32_t* length);
// Single-packet data: as much as fits is copied and *length becomes the full
// length, so a cut copy shows as *length above the capacity.
void DeliverSingle(const ChannelData& taken, void* data, int32_t* length);

}  // namespace hx
