// The port's reading: a pool worker woken by the transport's read event, or
// a command's thread waiting for its answer, reads what waits, cuts it into
// packets by their length field and hands each one to the packet handler. A
// partial packet is kept for the next read if that follows at once. Also the
// receiver's life and its events, and the driven receivers of harnesses,
// which run no thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "protocol/channel_state.h"
#include "protocol/receive_pool.h"
#include "protocol/receiver.h"
#include "protocol/timing.h"

namespace hx {

namespace {
std::atomic<bool> g_driven{false};
// The receiver whose reading this thread has claimed for a command (ReadingClaim).
HX_STATIC_TLS thread_local const CReceiver* t_claimed = nullptr;
}  // namespace

namespace testing {
void DriveReceivers(bool on) { g_driven = on; }
}  // namespace testing

CReceiver::CReceiver(CLinkState& link, IMessageSink* messages, ITransferSink* transfer)
    : m_link(link), m_pMessages(messages), m_pTransfer(transfer), m_bDriven(g_driven.load()) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  ++shared.receivers;
}

CReceiver::~CReceiver() {
  Stop();
  // The library-wide buffers serve the open ports; with the last one gone
  // nothing can take their data any more.
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  if (--shared.receivers == 0) {
    shared.bcast.Reset(true);
    shared.bcastGuardLink = 0;
  }
}

bool CReceiver::Start(bool carriesData) {
  if (m_bDriven) return true;  // the harness pumps
  return JoinReceivePool(*this, m_hReadEvent, &m_poolId, carriesData);
}

void CReceiver::Stop() {
  m_hStopEvent.Set();  // ends a wait for the rest of a packet
  if (m_poolId) LeaveReceivePool(m_poolId, m_hReadEvent);
  m_poolId = 0;
  m_hWatchStop.Set();
  if (m_hWatchThread) m_hWatchThread->Join();
  m_hWatchThread.reset();
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  if (shared.bcastGuardLink == m_link.Handle()) shared.bcastGuardLink = 0;
}

Event& CReceiver::EventOf(EventId id) {
  if (id == kBcastAckEvent) return BcastAckEvent();
  if (id == kBcastDataEvent) return BcastDataEvent();
  return m_aEvents[static_cast<uint8_t>(id)];
}

void CReceiver::ResetEvent(EventId id) {
  if (id != kNoEvent) EventOf(id).Reset();
}
void CReceiver::SetEvent(EventId id) {
  if (id != kNoEvent) EventOf(id).Set();
}
bool CReceiver::IsSet(EventId id) { return id != kNoEvent && EventOf(id).IsSet(); }
bool CReceiver::WaitEvent(EventId id, int32_t ms) {
  if (id == kNoEvent) return false;
  if (!m_bDriven) return m_poolId ? WaitServing(EventOf(id), ms) : EventOf(id).Wait(ms);
  // Driven, nothing can set the event while this thread waits: the wait's
  // time passes on the clock at once and the watchdog looks at it.
  if (EventOf(id).IsSet()) return true;
  SleepMs(ms);
  WatchdogTick();
  return EventOf(id).IsSet();
}

void CReceiver::WakeAll() {
  for (auto& e : m_aEvents) e.Set();
}

void CReceiver::AwaitBlock(bool cmd22, uint32_t sequence) { (cmd22 ? m_dwCmd22SendSeq : m_dwSendSeq) = sequence; }

void CReceiver::LinkError(int32_t error, int32_t code) {
  if (code == kLinkLossCode) {
    // The link itself is gone (whatever the transport calls the cause, an
    // unknown handle included): every operation waiting on the port ends now
    // with 2503 rather than at its time-out.
    for (ResultLane lane : {ResultLane::Command, ResultLane::Message, ResultLane::Channel})
      m_link.SetResult(HX_ERR_LINK_LOST, lane);
    for (EventId e : Command(kLinkLossCode).onLinkError) SetEvent(e);
    WakeAll();
    return;
  }
  // The error goes to whoever waits for an answer of that code.
  const bool listed = code >= 0 && code <= 255;
  const CommandRow& row = listed ? Command(static_cast<uint8_t>(code)) : kUnlistedCommand;
  switch (row.lane) {
    case Lane::Broadcast:
      SharedReceive().bcastResult = error;
      break;
    case Lane::Channel:
      m_link.SetResult(error, ResultLane::Channel);
      break;
    case Lane::Message:
      m_link.SetResult(error, ResultLane::Message);
      break;
    case Lane::Command:
      m_link.SetResult(error);
      break;
  }
  for (EventId e : row.onLinkError) SetEvent(e);
}

bool CReceiver::ClaimReading() {
  if (m_bServing.exchange(true, std::memory_order_acquire)) return false;
  // This thread reads now: the pool is not told of what it reads itself.
  MuteReceivePool(m_hReadEvent);
  return true;
}

void CReceiver::ReleaseReading() {
  RearmReceivePool(m_hReadEvent);
  m_bServing.store(false, std::memory_order_release);
  if (m_bPending.load()) Serve();
}

CReceiver::ReadingClaim::ReadingClaim(CReceiver& r) : m_r(r) {
  if (!r.m_poolId || r.m_bDriven || t_claimed) return;
  m_held = r.ClaimReading();
  if (m_held) t_claimed = &r;
}

CReceiver::ReadingClaim::~ReadingClaim() {
  if (!m_held) return;
  t_claimed = nullptr;
  m_r.ReleaseReading();
}

bool CReceiver::WaitServing(Event& ev, int32_t ms) {
  const bool claimed = t_claimed == this;
  if (!claimed) {
    if (ev.IsSet()) return true;
    if (!ClaimReading()) return ev.Wait(ms);  // the reader sets it
  }
  Event* both[] = {&ev, &m_hReadEvent};
  const int64_t deadline = MonotonicMs() + ms;
  bool woke = false;
  for (;;) {
    if (m_bPending.exchange(false)) Drain();
    if (ev.IsSet()) {
      woke = true;
      break;
    }
    int32_t left = kInfinite;
    if (ms >= 0) {
      const int64_t l = deadline - MonotonicMs();
      if (l <= 0) break;
      left = static_cast<int32_t>(l);
    }
    const int32_t r = WaitAny(both, 2, left);
    if (r == 0) {
      woke = true;
      break;
    }
    if (r != 1) break;
    // Set with nothing to read: pause rather than spin.
    if (!Drain() && !ev.IsSet() && ev.Wait(std::min(left < 0 ? INT32_MAX : left, WaitMs(Wait::PartialPacket)))) {
      woke = true;
      break;
    }
  }
  if (!claimed) ReleaseReading();
  return woke;
}

void CReceiver::OnReady() {
  m_bPending.store(true);
  Serve();
}

void CReceiver::Serve() {
  while (!m_bServing.exchange(true, std::memory_order_acquire)) {
    while (m_bPending.exchange(false)) Drain();
    RearmReceivePool(m_hReadEvent);
    m_bServing.store(false, std::memory_order_release);
    // A report that came after the last look finds the reading claimed and
    // leaves it to us.
    if (!m_bPending.load()) return;
  }
}

bool CReceiver::Drain() {
  const int32_t link = m_link.Handle();
  const uint32_t maxRead = MaxRead();
  if (m_readBuf.empty()) m_readBuf.resize(2 * kMaxPacketLarge);
  Event* wakers[] = {&m_hStopEvent, &m_hReadEvent};
  bool any = false;
  for (;;) {
    const int32_t n = ReadOnce(m_readBuf, m_dwKept, maxRead);
    if (n < 0) return true;  // a link error: the transport has dropped what it held
    any = any || n > 0;
    if (m_hStopEvent.IsSet()) return any;
    // A read that filled its limit has more behind it as a rule (a stream of
    // blocks): read it before asking the system whether anything waits.
    if (n > 0 && static_cast<uint32_t>(n) == maxRead) continue;
    if (!m_dwKept) return any;
    // The rest of a split packet must follow at once; a stop ends the wait.
    const int32_t woke = WaitAny(wakers, 2, WaitMs(Wait::PartialPacket));
    if (woke == 1) continue;
    if (woke != 0) TraceDrop(link, Drop::Partial, m_readBuf.data(), m_dwKept);
    m_dwKept = 0;
    return any;
  }
}

}  // namespace hx
