// The command transaction: claim the port, send with retries, wait for the
// receive thread to set the command's event.
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/terminal_port.h"
#include "platform/clock.h"
#include "protocol/timing.h"

int32_t CommandScope::Claim() {
  if (m_port.m_bBusy.exchange(1) != 0) return HX_ERR_BUSY;
  m_owned = true;
  hx::Transport().PurgeErrStat(m_port.m_hLink);
  return 0;
}

int32_t CommandScope::Begin(hx::Event& event) {
  m_port.m_nResult = 0;
  event.Reset();
  // Checked after the reset, so a close that raced with it cannot be lost.
  if (m_port.IsDetached()) return HX_ERR_NO_PORT;
  return 0;
}

int32_t CTerminalPort::ReplyTimeoutMs() const {
  return hx::WaitMs(m_nPortKind == 1 ? hx::Wait::ReplyKind1 : hx::Wait::Reply);
}

namespace {
// After a full send buffer: poll until the transport reports room. 0 when
// there is room (or the reply time has passed without any: the attempt then
// fails like any other), 2802 when the link is unusable.
int32_t WaitForRoom(int32_t link, int32_t channel, int32_t length, int32_t limitMs) {
  const int64_t deadline = hx::MonotonicMs() + limitMs;
  for (;;) {
    uint8_t flag = 0;
    if (!hx::Transport().GetBufferFullStat(link, channel, length, &flag)) return HX_ERR_NO_PORT;
    if (flag || hx::MonotonicMs() > deadline) return 0;
    hx::SleepMs(1);
  }
}
}  // namespace

int32_t CTerminalPort::SendWithRetry(int32_t channel, std::vector<uint8_t>& packet) {
  const int32_t length = static_cast<int32_t>(packet.size());
  int32_t r = 0;
  for (uint8_t attempt = 0; attempt < 3; ++attempt) {
    hx::SetAttempt(packet.data(), attempt);
    hx::SleepMs(hx::WaitMs(hx::Wait::SendPause));
    r = hx::Transport().SendPacket(m_hLink, length, packet.data(), "", channel);
    if (r == 0) return 0;
    if (r == HX_ERR_SEND_BUFFER_FULL && WaitForRoom(m_hLink, channel, length, ReplyTimeoutMs()) != 0) return HX_ERR_NO_PORT;
  }
  const hx::PurgeKey key = hx::MakePurgeKey(packet.data());
  hx::Transport().PurgeSendBuf(m_hLink, channel, key.data());
  return r;
}

int32_t CTerminalPort::WaitReply(hx::Event& event) {
  const bool woke = event.Wait(ReplyTimeoutMs());
  event.Reset();
  if (!woke) m_nResult = HX_ERR_TIMEOUT;
  return m_nResult;
}

int32_t CTerminalPort::SendAcknowledged(std::vector<uint8_t>& packet, bool cmd22) {
  const hx::PacketHeader h = hx::ReadHeader(packet.data());
  (cmd22 ? m_dwCmd22SendSeq : m_dwSendSeq) = h.sequence;
  hx::Event& ack = cmd22 ? m_hCmd22AckEvent : m_hAckEvent;
  const int32_t length = static_cast<int32_t>(packet.size());
  for (uint8_t failures = 0;;) {
    hx::SetAttempt(packet.data(), failures);
    const int32_t r = hx::Transport().SendPacket(m_hLink, length, packet.data(), "", 2);
    if (r == 0) break;
    if (r == HX_ERR_SEND_BUFFER_FULL && WaitForRoom(m_hLink, 2, length, ReplyTimeoutMs()) != 0) return HX_ERR_NO_PORT;
    if (++failures == 3) {
      const hx::PurgeKey key = hx::MakePurgeKey(packet.data());
      hx::Transport().PurgeSendBuf(m_hLink, 2, key.data());
      return r;
    }
  }
  if (IsDetached()) return m_nResult ? m_nResult.load() : HX_ERR_NO_PORT;
  return WaitReply(ack);
}
