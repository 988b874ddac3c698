// HX_MakeTrans on one port: sending on a channel and waiting for the
// terminal's acknowledgement, or handing the caller what arrived on a
// channel. The exchange does not claim the port; its outcome travels in the
// port's channel result (the broadcast's in the library-wide one), so a
// command running on the port meanwhile keeps its own.
#include "commands/channel_exchange.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "platform/clock.h"
#include "protocol/packet.h"
#include "protocol/timing.h"

namespace hx {

bool IsChannelCode(int32_t command) {
  return (command >= 0 && command <= 255 && IsChannel(static_cast<uint8_t>(command))) || command == kBroadcastChannel;
}

bool IsAssembledChannel(int32_t command) {
  // The command table says which channels assemble their data from several packets.
  return IsChannelCode(command) && Command(static_cast<uint8_t>(command)).data == DataRule::Assembled;
}

int32_t SendChannelPackets(CLinkState& link, uint8_t command, const uint8_t* data, size_t length) {
  std::vector<std::vector<uint8_t>> packets = BuildMessage(command, data, length);
  for (auto& packet : packets) {
    const int32_t size = static_cast<int32_t>(packet.size());
    for (uint8_t failures = 0;;) {
      SetAttempt(packet.data(), failures);
      const int32_t r = link.Send(kRequestChannel, packet);
      if (r == 0) {
        SleepMs(WaitMs(Wait::ChannelPace));
        break;
      }
      // The wait for room is bounded like the channel's own wait; past it the
      // attempt counts as failed.
      if (r == HX_ERR_SEND_BUFFER_FULL && link.WaitForRoom(2, size, WaitMs(Wait::Channel)) != 0) return HX_ERR_NO_PORT;
      if (++failures == 3) {
        link.Purge(2, packet);
        return r;
      }
      SleepMs(WaitMs(Wait::ChannelPace));
    }
  }
  return 0;
}

int32_t ChannelAckResult(uint8_t status) {
  const int32_t s = SignedByte(status);
  return s == 1 ? HX_ERR_NO_DATA : s;
}

int32_t DeliverAssembled(const ChannelData& taken, void* data, int32_t* length) {
  if (!taken.present) return HX_ERR_STATE_LOST;
  const uint32_t cap = *length > 0 ? static_cast<uint32_t>(*length) : 0;
  const uint32_t n = std::min({cap, taken.len, static_cast<uint32_t>(taken.bytes.size())});
  if (n) std::memcpy(data, taken.bytes.data(), n);
  if (taken.len > cap) return HX_ERR_BUFFER_TOO_SMALL;
  *length = static_cast<int32_t>(taken.len);
  return 0;
}

void DeliverSingle(const ChannelData& taken, void* data, int32_t* length) {
  const uint32_t cap = *length > 0 ? static_cast<uint32_t>(*length) : 0;
  const uint32_t n = std::min({cap, taken.len, static_cast<uint32_t>(taken.bytes.size())});
  if (n) std::memcpy(data, taken.bytes.data(), n);
  *length = static_cast<int32_t>(taken.len);
}

namespace {
constexpr ResultLane kLane = ResultLane::Channel;

int32_t ResultOf(CLinkState& link, int32_t code) {
  return code == kBroadcastChannel ? BroadcastResult() : link.Result(kLane);
}
void SetResultOf(CLinkState& link, int32_t code, int32_t r) {
  if (code == kBroadcastChannel)
    SetBroadcastResult(r);
  else
    link.SetResult(r, kLane);
}
EventId AckEventOf(int32_t code) {
  return code == kBroadcastChannel ? kBcastAckEvent : ChanAckEvent(ChannelOf(static_cast<uint8_t>(code)));
}
EventId DataEventOf(int32_t code) {
  return code == kBroadcastChannel ? kBcastDataEvent : ChanDataEvent(ChannelOf(static_cast<uint8_t>(code)));
}

int32_t Send(CCommandPort& port, const int32_t* command, const void* data, const int32_t* length) {
  CLinkState& link = port.Link();
  CReceiver& rx = port.Receiver();
  link.PurgeErrors();
  if (!command || !length || !data || *length <= 0 || !IsChannelCode(*command)) return HX_ERR_INVALID_ARG;
  const int32_t code = *command;
  const EventId ack = AckEventOf(code);
  rx.ResetEvent(ack);
  SetResultOf(link, code, 0);
  if (link.IsDetached()) return HX_ERR_NO_PORT;
  if (const int32_t r = SendChannelPackets(link, static_cast<uint8_t>(code), static_cast<const uint8_t*>(data),
                                           static_cast<size_t>(*length)))
    return r;
  // Every channel's acknowledgement is awaited for the channel time, the
  // broadcast's and the assembled channels' too.
  if (!rx.WaitEvent(ack, WaitMs(Wait::Channel))) SetResultOf(link, code, HX_ERR_TIMEOUT);
  rx.ResetEvent(ack);
  if (const int32_t r = ResultOf(link, code)) return r;
  return ChannelAckResult(code == kBroadcastChannel ? BroadcastAckStatus()
                                                    : rx.ChannelAckStatus(ChannelOf(static_cast<uint8_t>(code))));
}

// Assembled data of the port's channels 161, 163, 164, or the broadcast's.
int32_t TakeAssembled(CCommandPort& port, int32_t code, void* data, int32_t* length) {
  const int32_t result = ResultOf(port.Link(), code);
  const ChannelData taken = code == kBroadcastChannel ? TakeBroadcastData() : port.Receiver().TakeChannelData();
  if (result) return result;
  return DeliverAssembled(taken, data, length);
}

int32_t WaitData(CCommandPort& port, int32_t code) {
  const EventId ev = DataEventOf(code);
  if (!port.Receiver().WaitEvent(ev, WaitMs(Wait::Channel))) return HX_ERR_TIMEOUT;
  port.Receiver().ResetEvent(ev);
  return 0;
}

int32_t Receive(CCommandPort& port, int32_t* command, void* data, int32_t* length, char* address) {
  if (!command || !length || (!data && *length > 0)) return HX_ERR_INVALID_ARG;
  CLinkState& link = port.Link();
  link.SetResult(0, kLane);
  int32_t r = 0;
  const int32_t code = *command;
  if (code != 0) {
    if (!IsChannelCode(code)) return HX_ERR_INVALID_ARG;
    if (code == kBroadcastChannel) SetBroadcastResult(0);
    if ((r = WaitData(port, code))) return r;  // the event stays as it is
    if (IsAssembledChannel(code)) {
      r = TakeAssembled(port, code, data, length);
    } else {
      const int32_t result = link.Result(kLane);
      const ChannelData taken = TakeSingleChannel(false);
      if (result) return result;
      DeliverSingle(taken, data, length);
    }
  } else {
    const int32_t last = LastChannelCommand();
    if (IsAssembledChannel(last)) {
      if (last == kBroadcastChannel) SetBroadcastResult(0);
      // Bounded: the last value may name another port's data, for which this
      // port's event never comes.
      if ((r = WaitData(port, last))) return r;
      r = TakeAssembled(port, last, data, length);
      if (r == 0) *command = last;
    } else {
      if (const int32_t result = link.Result(kLane)) {
        ClearSingleChannel();
        return result;
      }
      const ChannelData taken = TakeSingleChannel(true);
      if (!taken.present) return HX_ERR_NO_DATA;
      DeliverSingle(taken, data, length);
      *command = taken.command;
    }
  }
  if (r == 0 && address) {
    char sender[kAddressLen] = {};
    CopySenderAddress(sender);
    if (sender[0]) std::memcpy(address, sender, std::strlen(sender) + 1);
  }
  return r;
}
}  // namespace

int32_t MakeTrans(CCommandPort& port, int32_t* command, int32_t send, void* data, int32_t* length, char* address) {
  if (static_cast<uint8_t>(send) != 0) return Send(port, command, data, length);
  return Receive(port, command, data, length, address);
}

}  // namespace hx
