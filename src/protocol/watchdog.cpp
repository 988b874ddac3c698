// The transfer watchdog: while an assembly has its last packet but a gap,
// one thread per port checks it; after more than the limit without a packet
// the assembly is abandoned and its waiter woken with 2509. Time is measured
// on the monotonic clock.
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/terminal_port.h"
#include "platform/clock.h"
#include "protocol/timing.h"

void CTerminalPort::EnsureWatchdog() {
  if (m_bWatchRunning) return;
  // A previous watchdog has left its loop (it cleared the flag under our lock);
  // reclaim its thread before starting the next.
  if (m_hWatchThread) m_hWatchThread->Join();
  m_hWatchThread = hx::Thread::Start([this] { WatchdogLoop(); });
  m_bWatchRunning = m_hWatchThread != nullptr;
}

void CTerminalPort::AbandonOnTimeout(hx::AsmKind kind, hx::OrderedAssembly& a) {
  switch (kind) {
    case hx::AsmKind::File:
      m_nResult = HX_ERR_TIMEOUT;
      hx::Transport().SetTransStatus(m_hLink, 1);
      a.Reset(true);
      m_ahCmdEvent[7].Set();
      break;
    case hx::AsmKind::Message:
      // Discarded silently: nothing waits for it, so no result is touched.
      a.Reset(true);
      m_adwMsgLen[m_nMsgCur] = 0;
      std::memset(m_aMsgSlot[m_nMsgCur], 0, kInboxSlotSize);
      break;
    case hx::AsmKind::Broadcast:
      m_nResult = HX_ERR_TIMEOUT;
      a.Reset(true);
      hx::BcastDataEvent().Set();
      break;
    default: {
      m_nResult = HX_ERR_TIMEOUT;
      a.Reset(true);
      const int index = kind == hx::AsmKind::Chan161 ? 1 : kind == hx::AsmKind::Chan163 ? 3 : 4;
      m_ahChanData[index].Set();
      break;
    }
  }
}

void CTerminalPort::WatchdogLoop() {
  const int32_t poll = hx::WaitMs(hx::Wait::WatchdogPoll);
  const int64_t limit = hx::WaitMs(hx::Wait::WatchdogLimit);
  for (;;) {
    if (m_hWatchStop.Wait(poll)) return;
    const int64_t now = hx::MonotonicMs();
    {
      std::lock_guard<std::mutex> lock(m_asmLock);
      if (m_file.guarded && now - m_file.lastPacketMs > limit) AbandonOnTimeout(hx::AsmKind::File, m_file);
      if (m_msg.guarded && now - m_msg.lastPacketMs > limit) AbandonOnTimeout(hx::AsmKind::Message, m_msg);
      if (m_chan.guarded && now - m_chan.lastPacketMs > limit) {
        // The channel assembly's kind follows the command that started it.
        AbandonOnTimeout(m_chanKind, m_chan);
      }
    }
    if (m_bGuardsBcast) {
      auto& shared = hx::SharedReceive();
      std::lock_guard<std::mutex> lock(shared.lock);
      if (shared.bcastGuardLink != m_hLink || !shared.bcast.guarded) {
        m_bGuardsBcast = false;
      } else if (now - shared.bcast.lastPacketMs > limit) {
        AbandonOnTimeout(hx::AsmKind::Broadcast, shared.bcast);
        shared.bcastGuardLink = 0;
        m_bGuardsBcast = false;
      }
    }
    std::lock_guard<std::mutex> lock(m_asmLock);
    if (!m_file.guarded && !m_msg.guarded && !m_chan.guarded && !m_bGuardsBcast) {
      m_bWatchRunning = false;
      return;
    }
  }
}
