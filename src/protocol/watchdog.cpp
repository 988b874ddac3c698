// The transfer watchdog: while an assembly has its last packet but a gap,
// one thread per port watches it, asleep until the earliest guarded one may
// pass the limit; after more than the limit without a packet the assembly is
// abandoned and its waiter woken with 2509. Time is measured on the
// monotonic clock.
#include <algorithm>
#include <cstdint>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "platform/clock.h"
#include "protocol/receiver.h"
#include "protocol/timing.h"

namespace hx {

void CReceiver::EnsureWatchdog() {
  if (m_bWatchRunning) return;
  if (m_bDriven) {
    m_bWatchRunning = true;  // rounds come from WatchdogTick
    return;
  }
  // A previous watchdog has left its loop (it cleared the flag under our lock);
  // reclaim its thread before starting the next.
  if (m_hWatchThread) m_hWatchThread->Join();
  m_hWatchThread = Thread::Start([this] { WatchdogLoop(); });
  m_bWatchRunning = m_hWatchThread != nullptr;
}

bool CReceiver::WatchdogRunning() {
  std::lock_guard<std::mutex> lock(m_asmLock);
  return m_bWatchRunning;
}

void CReceiver::AbandonOnTimeout(AsmKind kind, OrderedAssembly& a) {
  switch (kind) {
    case AsmKind::File:
      m_link.SetResult(HX_ERR_TIMEOUT);
      Transport().SetTransStatus(m_link.Handle(), 1);
      m_dwFileDropTotal = a.total;
      a.Reset(true);
      SetEvent(Command(Cmd::Upload).dataEvent);
      break;
    case AsmKind::Message:
      // Discarded silently: nothing waits for it, so no result is touched.
      a.Reset(true);
      break;
    case AsmKind::Broadcast:
      SharedReceive().bcastResult = HX_ERR_TIMEOUT;
      a.Reset(true);
      SetEvent(kBcastDataEvent);
      break;
    default: {
      m_link.SetResult(HX_ERR_TIMEOUT, ResultLane::Channel);
      a.Reset(true);
      const uint8_t code = kind == AsmKind::Chan161 ? 161 : kind == AsmKind::Chan163 ? 163 : 164;
      SetEvent(Command(code).dataEvent);
      break;
    }
  }
}

void CReceiver::WatchdogLoop() {
  const int64_t limit = WaitMs(Wait::WatchdogLimit);
  for (;;) {
    const int64_t due = WatchdogDue(limit) - MonotonicMs();
    if (m_hWatchStop.Wait(static_cast<int32_t>(std::clamp<int64_t>(due, 1, limit + 1)))) return;
    if (!WatchdogRound(MonotonicMs(), limit)) return;
  }
}

int64_t CReceiver::WatchdogDue(int64_t limit) {
  // A packet since then only moves the time later: the round finds it so and the wait goes on.
  int64_t last = INT64_MAX;
  {
    std::lock_guard<std::mutex> lock(m_asmLock);
    for (const OrderedAssembly* a : {&m_file, &m_msg, &m_chan})
      if (a->guarded) last = std::min(last, a->lastPacketMs);
  }
  if (m_bGuardsBcast) {
    auto& shared = SharedReceive();
    std::lock_guard<std::mutex> lock(shared.lock);
    if (shared.bcast.guarded) last = std::min(last, shared.bcast.lastPacketMs);
  }
  // Nothing guarded: the round now ends the watchdog.
  return last == INT64_MAX ? MonotonicMs() : last + limit + 1;
}

void CReceiver::WatchdogTick() {
  {
    std::lock_guard<std::mutex> lock(m_asmLock);
    if (!m_bWatchRunning) return;
  }
  WatchdogRound(MonotonicMs(), WaitMs(Wait::WatchdogLimit));
}

bool CReceiver::WatchdogRound(int64_t now, int64_t limit) {
  {
    std::lock_guard<std::mutex> lock(m_asmLock);
    if (m_file.guarded && now - m_file.lastPacketMs > limit) AbandonOnTimeout(AsmKind::File, m_file);
    if (m_msg.guarded && now - m_msg.lastPacketMs > limit) AbandonOnTimeout(AsmKind::Message, m_msg);
    if (m_chan.guarded && now - m_chan.lastPacketMs > limit) {
      // The channel assembly's kind follows the command that started it.
      AbandonOnTimeout(m_chanKind, m_chan);
    }
  }
  if (m_bGuardsBcast) {
    auto& shared = SharedReceive();
    std::lock_guard<std::mutex> lock(shared.lock);
    if (shared.bcastGuardLink != m_link.Handle() || !shared.bcast.guarded) {
      m_bGuardsBcast = false;
    } else if (now - shared.bcast.lastPacketMs > limit) {
      AbandonOnTimeout(AsmKind::Broadcast, shared.bcast);
      shared.bcastGuardLink = 0;
      m_bGuardsBcast = false;
    }
  }
  std::lock_guard<std::mutex> lock(m_asmLock);
  if (!m_file.guarded && !m_msg.guarded && !m_chan.guarded && !m_bGuardsBcast) {
    m_bWatchRunning = false;
    return false;
  }
  return true;
}

}  // namespace hx
