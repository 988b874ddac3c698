// Sending on a channel and copying channel data to the caller.
#include "commands/channel_exchange.h"

#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "platform/clock.h"
#include "protocol/packet.h"
#include "protocol/timing.h"

namespace hx {

bool IsChannelCode(int32_t command) { return (command >= 160 && command <= 168) || command == kBroadcastChannel; }

bool IsAssembledChannel(int32_t command) {
  return command == 161 || command == 163 || command == 164 || command == kBroadcastChannel;
}

namespace {
// After a full send buffer: polls until the transport reports room. The poll
// is bounded like the channel's own wait; past it the attempt counts as failed.
bool RoomOrUnusable(int32_t link, int32_t length) {
  const int64_t deadline = MonotonicMs() + WaitMs(Wait::Channel);
  for (;;) {
    uint8_t flag = 0;
    if (!Transport().GetBufferFullStat(link, 2, length, &flag)) return false;
    if (flag || MonotonicMs() > deadline) return true;
    SleepMs(1);
  }
}
}  // namespace

int32_t SendChannelPackets(int32_t link, uint8_t command, const uint8_t* data, size_t length) {
  std::vector<std::vector<uint8_t>> packets = BuildMessage(command, data, length);
  for (auto& packet : packets) {
    const int32_t size = static_cast<int32_t>(packet.size());
    for (uint8_t failures = 0;;) {
      SetAttempt(packet.data(), failures);
      const int32_t r = Transport().SendPacket(link, size, packet.data(), "", 2);
      if (r == 0) {
        SleepMs(WaitMs(Wait::ChannelPace));
        break;
      }
      if (r == HX_ERR_SEND_BUFFER_FULL && !RoomOrUnusable(link, size)) return HX_ERR_NO_PORT;
      if (++failures == 3) {
        const PurgeKey key = MakePurgeKey(packet.data());
        Transport().PurgeSendBuf(link, 2, key.data());
        return r;
      }
      SleepMs(WaitMs(Wait::ChannelPace));
    }
  }
  return 0;
}

int32_t ChannelAckResult(uint8_t status) {
  const int32_t s = static_cast<int8_t>(status);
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

}  // namespace hx
