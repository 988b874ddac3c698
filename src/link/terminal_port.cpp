// A port's life: construction starts its receive thread; Detach wakes a
// command still running when the port is closed; destruction stops the
// threads before anything they use goes away.
#include "link/terminal_port.h"

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "platform/msgwindow.h"
#include "transfer/progress_table.h"

// Construction only stores the kind and link; Start then runs ReceiveLoop on a thread that uses
// this object until the destructor joins it. Detach ends waits but leaves the threads running, as
// other users may still hold the port.
CTerminalPort::CTerminalPort(int32_t kind, int32_t link) : m_nPortKind(kind), m_hLink(link) {}

bool CTerminalPort::Start() {
  m_hRecvThread = hx::Thread::Start([this] { ReceiveLoop(); });
  return m_hRecvThread != nullptr;
}

void CTerminalPort::Detach() {
  if (m_bDetached.exchange(true)) return;
  int32_t expected = 0;
  // Replaces only a zero result, so an outcome already set survives. It comes before the events,
  // so that a woken command finds it.
  m_nResult.compare_exchange_strong(expected, HX_ERR_NO_PORT);
  for (auto& e : m_ahCmdEvent) e.Set();
  for (auto& e : m_ahChanAck) e.Set();
  for (auto& e : m_ahChanData) e.Set();
  m_hAckEvent.Set();
  m_hCmd22AckEvent.Set();
}

CTerminalPort::~CTerminalPort() {
  if (m_bProgress) {
    const int32_t slot = m_nProgressSlot;
    if (slot >= 0 && slot < hx::kProgressSlots)
      if (HXWND dlg = hx::ProgressTable[slot].m_hDlg.load()) hx::PostMsg(dlg, hx::kCloseMessage, 0, 0);
  }
  // The stop event must precede the join, which waits for the loop to end.
  m_hStopEvent.Set();
  if (m_hRecvThread) m_hRecvThread->Join();
  m_hWatchStop.Set();
  if (m_hWatchThread) m_hWatchThread->Join();
  auto& shared = hx::SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  // Another port may guard the broadcast by now, so only this link's own mark is cleared.
  if (shared.bcastGuardLink == m_hLink) shared.bcastGuardLink = 0;
}

bool CTerminalPort::ShowsProgress() const {
  if (!m_bProgress) return false;
  const int32_t slot = m_nProgressSlot;
  return slot >= 0 && slot < hx::kProgressSlots && hx::ProgressTable[slot].m_hDlg.load() != nullptr;
}
