// The command transaction: claim the port, send with retries, wait for the
// receive thread to set the command's event.
#include "protocol/transaction.h"

#include <algorithm>

#include "hexlane/hexlane.h"
#include "platform/clock.h"
#include "protocol/timing.h"

namespace hx {

int32_t CCommandPort::Claim(CPortClaim& claim) {
  // A refused claim returns before the purge, so the errors of the operation holding the port stay
  // untouched.
  if (const int32_t r = claim.Claim()) return r;
  m_link.PurgeErrors();
  return 0;
}

int32_t CCommandPort::CheckAndPurge() {
  if (m_link.IsBusy()) return HX_ERR_BUSY;
  m_link.PurgeErrors();
  return 0;
}

int32_t CCommandPort::Begin(EventId event) {
  // WaitReply returns whatever the result field holds, so the old result and a leftover event must
  // both go before the packet is sent.
  m_link.SetResult(0);
  m_receiver.ResetEvent(event);
  // Checked after the reset, so a close that raced with it cannot be lost.
  if (m_link.IsDetached()) return HX_ERR_NO_PORT;
  return 0;
}

int32_t CCommandPort::ReplyTimeoutMs() const {
  return WaitMs(m_link.Kind() == HX_PORT_SERIAL ? Wait::ReplyKind1 : Wait::Reply);
}

int32_t CCommandPort::SendWithRetry(int32_t channel, std::vector<uint8_t>& packet) {
  const int32_t length = static_cast<int32_t>(packet.size());
  int32_t r = 0;
  for (uint8_t attempt = 0; attempt < 3; ++attempt) {
    SetAttempt(packet.data(), attempt);
    SleepMs(WaitMs(Wait::SendPause));
    r = m_link.Send(channel, packet);
    if (r == 0) return 0;
    // Only a full buffer waits for room; other errors go straight to the next attempt.
    if (r == HX_ERR_SEND_BUFFER_FULL && m_link.WaitForRoom(channel, length, ReplyTimeoutMs()) != 0)
      return HX_ERR_NO_PORT;
  }
  m_link.Purge(channel, packet);
  return r;
}

int32_t CCommandPort::WaitReply(EventId event, ResultLane lane, const std::function<bool()>& stop) {
  const int32_t timeout = ReplyTimeoutMs();
  bool woke = false;
  if (!stop) {
    woke = m_receiver.WaitEvent(event, timeout);
  } else {
    // At 17000 ms a twentieth is 850, cut to 250, so stop() is asked about four times a second;
    // time-outs below 5000 ms get shorter slices.
    const int32_t slice = std::clamp(timeout / 20, 1, 250);
    const int64_t deadline = MonotonicMs() + timeout;
    // The rest is recomputed from the clock, so time spent inside stop() counts towards the
    // time-out too.
    for (int64_t left = timeout; !woke && left > 0; left = deadline - MonotonicMs()) {
      woke = m_receiver.WaitEvent(event, static_cast<int32_t>(std::min<int64_t>(slice, left)));
      if (!woke && stop()) {
        m_receiver.ResetEvent(event);
        return HX_ERR_CANCELLED;
      }
    }
  }
  m_receiver.ResetEvent(event);
  // The time-out is stored in the lane and read back below, so the return value and the result
  // field agree.
  if (!woke) m_link.SetResult(HX_ERR_TIMEOUT, lane);
  return m_link.Result(lane);
}

int32_t CCommandPort::SendAcknowledged(std::vector<uint8_t>& packet, bool cmd22, const std::function<bool()>& stop) {
  const PacketHeader h = ReadHeader(packet.data());
  // Set up before the first send, because the acknowledgement can arrive as soon as the packet is
  // out.
  m_receiver.AwaitBlock(cmd22, h.sequence);
  CReceiver::ReadingClaim reading(m_receiver);
  const EventId ack = cmd22 ? kMsgAckEvent : kFileAckEvent;
  const int32_t length = static_cast<int32_t>(packet.size());
  for (uint8_t failures = 0;;) {
    SetAttempt(packet.data(), failures);
    const int32_t r = m_link.Send(kRequestChannel, packet);
    if (r == 0) break;
    if (r == HX_ERR_SEND_BUFFER_FULL && m_link.WaitForRoom(2, length, ReplyTimeoutMs()) != 0) return HX_ERR_NO_PORT;
    // The failure count doubles as the attempt number: 0, 1 and 2 are sent, and the third failure
    // purges the packet and gives up.
    if (++failures == 3) {
      m_link.Purge(2, packet);
      return r;
    }
  }
  const ResultLane lane = cmd22 ? ResultLane::Message : ResultLane::Command;
  // A result already stored in the lane takes precedence over the general no-port error.
  if (m_link.IsDetached()) return m_link.Result(lane) ? m_link.Result(lane) : HX_ERR_NO_PORT;
  return WaitReply(ack, lane, stop);
}

}  // namespace hx
