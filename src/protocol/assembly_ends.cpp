// What ends an ordered assembly, and what keeps an unfinished one watched:
// a complete message goes to its consumer, a failure ends it with its code,
// a cancelled file with 2809, and a gap behind the last packet is left to the
// watchdog.
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "platform/clock.h"
#include "protocol/asm_step.h"
#include "protocol/channel_state.h"

namespace hx {

void CReceiver::EndCancelled(AsmStep& s) {
  Transport().SetTransStatus(m_link.Handle(), 1);
  m_link.SetResult(HX_ERR_CANCELLED);
  SetEvent(s.row.dataEvent);
  s.DiscardEarly(Drop::Cancelled);
  s.a.Reset(true);
  m_dwFileDropTotal = s.h.total;
  s.ended = true;
}

// As if the assembly had never started, with the failure's effects; the
// early packets waiting go for the same reason.
void CReceiver::EndFailed(AsmStep& s, int32_t result, Drop why) {
  s.ended = true;
  s.DiscardEarly(why);
  s.a.Reset(true);
  switch (s.kind) {
    case AsmKind::File:
      Transport().SetTransStatus(m_link.Handle(), 1);
      m_dwFileDropTotal = s.h.total;
      m_link.SetResult(result);
      break;
    case AsmKind::Message:
      // Nothing waits for a terminal's message: the running command's result stays.
      SetLastChannelCommand(22);
      return;
    case AsmKind::Broadcast:
      SharedReceive().lastChanCmd = 176;  // the shared lock is the one held
      SharedReceive().bcastResult = result;
      break;
    default:
      m_link.SetResult(result, ResultLane::Channel);
      SetLastChannelCommand(s.row.code);
      break;
  }
  SetEvent(s.row.dataEvent);
}

void CReceiver::EndComplete(AsmStep& s) {
  OrderedAssembly& a = s.a;
  switch (s.kind) {
    case AsmKind::File:
      a.Reset(true);
      SetEvent(s.row.dataEvent);
      return;
    case AsmKind::Message: {
      std::vector<uint8_t> message = std::move(a.data);
      const uint32_t len = a.dataLen;
      a.Reset(true);
      s.lock.unlock();
      SetLastChannelCommand(22);
      if (m_pMessages) m_pMessages->MessageArrived(message.data(), len);
      return;
    }
    default: {
      // Channel and broadcast data stay, complete, for the exchange to take.
      const uint32_t len = a.dataLen;
      std::vector<uint8_t> data = std::move(a.data);
      a.Reset(false);
      a.data = std::move(data);
      a.dataLen = len;
      a.complete = true;
      if (s.kind == AsmKind::Broadcast) {
        auto& shared = SharedReceive();
        shared.lastChanCmd = 176;
        if (shared.bcastGuardLink == m_link.Handle()) shared.bcastGuardLink = 0;
      } else {
        s.lock.unlock();
        SetLastChannelCommand(s.row.code);
      }
      SetEvent(s.row.dataEvent);
      return;
    }
  }
}

// The last packet is here but a gap remains: the watchdog gives up on the
// assembly after too long without a packet.
void CReceiver::GuardGap(AsmStep& s) {
  s.a.guarded = true;
  s.a.lastPacketMs = MonotonicMs();
  if (IsPortAssembly(s.kind)) {
    EnsureWatchdog();
    return;
  }
  SharedReceive().bcastGuardLink = m_link.Handle();
  s.lock.unlock();
  std::lock_guard<std::mutex> pl(m_asmLock);
  m_bGuardsBcast = true;
  EnsureWatchdog();
}

}  // namespace hx
