// Sending on a port's link and its busy, result and detached flags.
#include "link/link_state.h"

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "platform/clock.h"

namespace hx {

bool CLinkState::Detach(int32_t reason) {
  if (m_bDetached.exchange(true)) return false;
  for (ResultLane lane : {ResultLane::Command, ResultLane::Message, ResultLane::Channel}) {
    int32_t expected = 0;
    Lane(lane).compare_exchange_strong(expected, reason);
  }
  return true;
}

int32_t CLinkState::Send(int32_t channel, const std::vector<uint8_t>& packet) {
  const int32_t r = Transport().SendPacket(m_hLink, static_cast<int32_t>(packet.size()), packet.data(), "", channel);
  // Traced once the transport has taken it, so a refused attempt does not show as sent.
  if (r == 0) TracePacket(m_hLink, HXX_TRACE_SENT, packet.data(), static_cast<uint32_t>(packet.size()));
  return r;
}

int32_t CLinkState::WaitForRoom(int32_t channel, int32_t length, int32_t limitMs) {
  const int64_t deadline = MonotonicMs() + limitMs;
  for (;;) {
    uint8_t flag = 0;
    if (!Transport().GetBufferFullStat(m_hLink, channel, length, &flag)) return HX_ERR_NO_PORT;
    if (flag || MonotonicMs() > deadline) return 0;
    SleepMs(1);
  }
}

void CLinkState::Purge(int32_t channel, const std::vector<uint8_t>& packet) {
  // The purge key is header bytes 3 to 11: command, tag and total.
  if (packet.size() < 3 + kPurgeKeyLen) return;
  Transport().PurgeSendBuf(m_hLink, channel, packet.data() + 3);
}

void CLinkState::PurgeErrors() { Transport().PurgeErrStat(m_hLink); }

}  // namespace hx
