// The port's receive thread: woken by the transport's read event, it reads
// what waits, cuts it into packets by their length field and hands each one
// to the packet handler. A partial packet is kept for the next read if that
// follows at once. Also the receiver's life and its events, and the driven
// receivers of harnesses, which run no thread.
#include <atomic>
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "platform/clock.h"
#include "protocol/channel_state.h"
#include "protocol/receiver.h"
#include "protocol/timing.h"

namespace hx {

namespace {
std::atomic<bool> g_driven{false};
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

bool CReceiver::Start() {
  if (m_bDriven) return true;  // the harness pumps
  m_hRecvThread = Thread::Start([this] { ReceiveLoop(); });
  return m_hRecvThread != nullptr;
}

void CReceiver::Stop() {
  m_hStopEvent.Set();
  if (m_hRecvThread) m_hRecvThread->Join();
  m_hRecvThread.reset();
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
  if (!m_bDriven) return EventOf(id).Wait(ms);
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

void CReceiver::ReceiveLoop() {
  const int32_t link = m_link.Handle();
  const uint32_t maxRead = MaxRead();
  std::vector<uint8_t> buf(2 * kMaxPacketLarge);
  Event* wakers[] = {&m_hStopEvent, &m_hReadEvent};

  for (;;) {
    uint32_t kept = 0;
    if (WaitAny(wakers, 2, kInfinite) != 1) return;  // stop event
    bool waited = true;                              // this read follows a wait that saw the read event set
    for (;;) {
      const int32_t n = ReadOnce(buf, kept, maxRead);
      if (n < 0) break;  // a link error: the transport has dropped what it held
      if (m_hStopEvent.IsSet()) return;
      if (n == 0 && kept == 0 && waited) {
        // Nothing was there although the event was set: pause rather than spin.
        if (m_hStopEvent.Wait(WaitMs(Wait::PartialPacket))) return;
        break;
      }
      // A read that filled its limit has more behind it as a rule (a stream of
      // blocks): read it before asking the system whether anything waits.
      waited = static_cast<uint32_t>(n) != maxRead;
      if (!waited) continue;
      // The next read follows at once or the loop sleeps again; a stop ends either wait.
      const int32_t woke = WaitAny(wakers, 2, WaitMs(Wait::PartialPacket));
      if (woke == 0) return;
      if (woke != 1) {
        if (kept) TraceDrop(link, Drop::Partial, buf.data(), kept);
        break;
      }
    }
  }
}

}  // namespace hx
