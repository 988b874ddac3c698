// The packet handler: reads the command table row of each packet's code,
// stores what an answer carries and sets the event its command waits on.
// Acknowledgements of outgoing file blocks go to the transfer sink, which
// keeps their counting rules.
#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "protocol/receiver.h"
#include "protocol/status.h"

namespace hx {

// Handle runs to its end, events included, before its verdict is passed to the trace.
void CReceiver::HandlePacket(const uint8_t* packet, uint32_t length) {
  TraceDrop(m_link.Handle(), Handle(packet, length), packet, length);
}

// The length must be at least the header size; ReadOnce checks this before it hands a packet over.
Drop CReceiver::Handle(const uint8_t* packet, uint32_t length) {
  const PacketHeader h = ReadHeader(packet);
  if (h.sequence > h.total) return Drop::BeyondTotal;
  const CommandRow& row = Command(h.command);
  if (h.cls == kClassData) return HandleData(row, h, packet, length);
  if (h.cls == kClassAck)
    return HandleAck(row, h, packet + kHeaderSize, length - static_cast<uint32_t>(kHeaderSize), packet);
  return Drop::UnknownClass;
}

// The row's data rule picks the target. Assemblies get the whole packet because they keep early
// ones with their headers; the other rules use the payload alone.
Drop CReceiver::HandleData(const CommandRow& row, const PacketHeader& h, const uint8_t* packet, uint32_t length) {
  const uint8_t* payload = packet + kHeaderSize;
  const uint32_t len = length - static_cast<uint32_t>(kHeaderSize);
  switch (row.data) {
    case DataRule::Listing:
      return AssembleListing(h, payload, len);
    case DataRule::Assembled:
      return AssembleOrdered(row, h, packet, length);
    case DataRule::ChannelReply: {
      auto& shared = SharedReceive();
      {
        // The buffer is shared beyond this receiver, so data, length and command change together
        // under its lock. An oversized payload is cut to fit.
        std::lock_guard<std::mutex> lock(shared.lock);
        const uint32_t n = std::min<uint32_t>(len, sizeof shared.chanBuf);
        std::memcpy(shared.chanBuf, payload, n);
        shared.chanLen = n;
        shared.lastChanCmd = CodeOf(row.code);
      }
      // Comes after the locked block, so the waiter wakes to a finished reply; earlier packets of
      // a longer reply wake nobody.
      if (h.sequence == h.total) SetEvent(row.dataEvent);
      return Drop::None;
    }
    case DataRule::Reply:
      break;
  }
  {
    std::lock_guard<std::mutex> lock(m_replyLock);
    // Each packet replaces the previous payload, and m_dwDataLen holds the stored length, not the
    // received one.
    const uint32_t n = std::min<uint32_t>(len, sizeof m_abyReply);
    std::memcpy(m_abyReply, payload, n);
    m_dwDataLen = n;
  }
  if (h.sequence == h.total) SetEvent(row.dataEvent);
  return Drop::None;
}

// Asks the transport up to three times to send the refused packet again.
bool CReceiver::Resend(uint8_t code, const uint8_t* packet) {
  const ResendKey key = MakeResendKey(packet);
  for (int i = 0; i < 3; ++i)
    if (Transport().ResendErrorPacket(m_link.Handle(), code, key.data()) == 0) return true;
  return false;
}

Drop CReceiver::HandleAck(const CommandRow& row, const PacketHeader& h, const uint8_t* payload, uint32_t len,
                          const uint8_t* packet) {
  if (len == 0) return Drop::NoStatus;  // it says nothing
  const uint8_t s = payload[0];
  {
    std::lock_guard<std::mutex> lock(m_replyLock);
    m_abyReply[0] = s;
  }
  switch (row.ack) {
    // Only a refusal ends the wait here; a zero status leaves the command waiting.
    case AckRule::Refusal:
      if (s != 0) {
        m_link.SetResult(StatusResult(s));
        SetEvent(row.waitEvent);
      }
      return Drop::None;
    case AckRule::FileBlocks:
      FileBlockAck(row, h, s, packet);
      return Drop::None;
    case AckRule::MessageBlocks:
      MessageBlockAck(h, s, packet);
      return Drop::None;
    case AckRule::Status:
      // The channel exchange reads its status here rather than in the reply
      // area, which a command running on the port meanwhile may overwrite.
      if (row.lane == Lane::Channel) m_abyChanAck[ChannelOf(CodeOf(row.code))] = s;
      if (row.lane == Lane::Broadcast) SharedReceive().bcastAckStatus = s;
      // The status copies above are written first, so whoever this event wakes can read them.
      if (h.sequence == h.total) SetEvent(row.ackEvent);
      return Drop::None;
  }
  return Drop::None;
}

// Passes the acknowledgement to the transfer sink and carries out the action it returns. Without a
// sink the acknowledgement is ignored and no event is set.
void CReceiver::FileBlockAck(const CommandRow& row, const PacketHeader& h, uint8_t status, const uint8_t* packet) {
  if (!m_pTransfer) return;
  BlockAck ack;
  ack.code = row.code;
  ack.sequence = h.sequence;
  ack.total = h.total;
  ack.status = status;
  ack.attempt = h.attempt;
  // Tells the sink whether this is the block last noted in m_dwSendSeq, as opposed to an earlier
  // one.
  ack.awaited = h.sequence == m_dwSendSeq.load();
  const BlockAckAction act = m_pTransfer->BlockAcknowledged(ack);
  bool done = act.done;
  if (act.result) m_link.SetResult(act.result);
  // Resend is called only when the sink asks for it; if the transport refuses three times, the
  // transfer ends with a timeout.
  if (act.resend && !Resend(CodeOf(row.code), packet)) {
    m_link.SetResult(HX_ERR_TIMEOUT);
    done = true;
  }
  if (act.cancelled) {
    m_link.SetResult(HX_ERR_CANCELLED);
    done = true;
  }
  // Events come last, so that the woken command finds the result already set.
  if (done) SetEvent(row.waitEvent);
  if (act.wakeSender) SetEvent(kFileAckEvent);
}

// Counts code 22 blocks here rather than in the sink, and reports failures in the message lane,
// apart from the result of a file transfer.
void CReceiver::MessageBlockAck(const PacketHeader& h, uint8_t status, const uint8_t* packet) {
  // Two different waits can end with the message, so both events are set on completion and on
  // failure.
  auto complete = [this] {
    SetEvent(Ev(CmdEv::Message));
    SetEvent(Ev(CmdEv::ScanInput));
  };
  if (status == 0) {
    // Only good acknowledgements count: a total of 3 completes on the third, in whatever order
    // they came.
    const uint32_t acked = ++m_dwCmd22AckCount;
    if (h.total == acked) complete();
    if (h.sequence == m_dwCmd22SendSeq.load()) SetEvent(kMsgAckEvent);
    return;
  }
  // The attempt number comes from the refused packet's header; from 3 on, the waiters are woken
  // with a timeout.
  if (h.attempt >= 3) {
    m_link.SetResult(HX_ERR_TIMEOUT, ResultLane::Message);
    complete();
  }
  if (!Resend(22, packet)) {
    m_link.SetResult(HX_ERR_TIMEOUT, ResultLane::Message);
    complete();
  }
}

}  // namespace hx
