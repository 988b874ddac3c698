// CReceiver: the receive side of one port. It reads what the terminal sends,
// cuts it into packets and hands each to the packet handler, which
// follows the command table: answers go to the reply area, multi-packet
// messages to their assemblies, and the event the command waits on is set.
// The reading is done by one thread at a time: a worker of the receive pool
// when the read event reports, or a command's own thread while it waits for
// its answer (so that the answer needs no hand-off between threads).
// A watchdog thread gives up on an assembly whose gap stays open too long.
// Commands reach all of this through the methods below, never its buffers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "link/link_state.h"
#include "link/packet_trace.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "protocol/assembly.h"
#include "protocol/channel_state.h"
#include "protocol/command_table.h"
#include "protocol/packet.h"
#include "protocol/sinks.h"

namespace hx {

// What a test or a diagnostic may see of one assembly.
struct AssemblyView {
  bool active = false;
  bool guarded = false;
  bool holdsEarly = false;  // a buffer of early packets exists
  size_t heldBytes = 0;     // heap bytes the assembly holds
  uint32_t earlyCount = 0;
  uint32_t dataLen = 0;
  std::vector<uint8_t> data;  // the assembled bytes (channel and broadcast)
};

class CReceiver {
 public:
  // The sinks may be null (nothing above takes files or messages) and must
  // outlive the receiver's threads.
  CReceiver(CLinkState& link, IMessageSink* messages, ITransferSink* transfer);
  ~CReceiver();
  CReceiver(const CReceiver&) = delete;
  CReceiver& operator=(const CReceiver&) = delete;

  // Joins the receive pool; false when the worker it needed cannot be started.
  // A port that carries no data (the WiFi listener) joins without a worker.
  bool Start(bool carriesData = true);
  // Leaves the pool, ends the watchdog and waits until neither runs any more.
  void Stop();
  // Given to the transport with SetReadEvent.
  Event& ReadEvent() { return m_hReadEvent; }

  // Events, by the command table's numbering.
  void ResetEvent(EventId id);
  void SetEvent(EventId id);
  bool IsSet(EventId id);
  // True when the event was set within ms. While it waits, the calling thread
  // reads the port itself unless another thread does.
  bool WaitEvent(EventId id, int32_t ms);
  // Wakes every waiter of the port (the port is going away).
  void WakeAll();

  // The reply area under its lock: take(data, length).
  template <typename Take>
  auto ReadReply(Take&& take) {
    std::lock_guard<std::mutex> lock(m_replyLock);
    return take(static_cast<const uint8_t*>(m_abyReply), m_dwDataLen);
  }
  // Moves the assembled listing out (empty when there is none) and releases it.
  std::vector<uint8_t> TakeListing();
  bool HoldsListing();
  // Heap bytes held for the listing being assembled.
  size_t ListingHeldBytes();

  // Acknowledged sending: the packet whose acknowledgement wakes the sender.
  void AwaitBlock(bool cmd22, uint32_t sequence);
  // Held by a command's thread from before it sends until its wait for the
  // answer has ended, so that an answer quicker than the step from send to
  // wait is read by that thread too, not handed over by a worker. Held by
  // nobody else meanwhile; a claim another thread holds leaves this one empty.
  class ReadingClaim {
   public:
    explicit ReadingClaim(CReceiver& r);
    ~ReadingClaim();
    ReadingClaim(const ReadingClaim&) = delete;
    ReadingClaim& operator=(const ReadingClaim&) = delete;
    bool Held() const { return m_held; }

   private:
    CReceiver& m_r;
    bool m_held = false;
  };
  // Outgoing command-22 packets acknowledged with status 0.
  uint32_t MessageAckCount() const { return m_dwCmd22AckCount.load(); }
  void ResetMessageAckCount() { m_dwCmd22AckCount = 0; }

  // One whole packet, in arrival order (the receive thread's step; tests and
  // benchmarks feed packets here directly). A packet that goes nowhere is
  // traced as dropped, with the reason, once no lock is held.
  void HandlePacket(const uint8_t* packet, uint32_t length);
  // A link error the transport reported for a command code.
  void LinkError(int32_t error, int32_t code);

  // A driven receiver (see testing::DriveReceivers) runs no thread. Pump
  // takes every read the transport holds, as one wake of the receive thread
  // would; WatchdogTick is one round of the watchdog at the clock's time.
  // A driven wait lets its time pass on the clock at once (SleepMs), ticks
  // the watchdog and answers whether the event is set.
  void Pump();
  void WatchdogTick();
  // The pool's report that the read event is set or has bytes.
  void OnReady();

  // The channel exchange: the status of the last acknowledgement on channel
  // c (0 to 8), and the port's assembled channel data (161, 163, 164) taken
  // out for one delivery (an assembly in progress is left alone).
  uint8_t ChannelAckStatus(int c) const { return m_abyChanAck[c].load(); }
  ChannelData TakeChannelData();

  AssemblyView Assembly(AsmKind kind);
  // Command-8 packets that reached the port, whatever became of them: the
  // rest of a file given up on shows a terminal still sending, which answers
  // the next request once that rest is out.
  uint64_t FilePacketsArrived() const { return m_qwFileArrivals.load(); }
  // Forgets a port's assembly in progress: its operation has given up on it,
  // so what still comes of that message must not count towards the next one.
  void DropAssembly(AsmKind kind);
  bool WatchdogRunning();

 private:
  // One packet's passage through an ordered assembly (asm_step.h).
  struct AsmStep;

  Event& EventOf(EventId id);
  // Claims the reading and reads while reports come in; returns at once when
  // another thread reads (it sees the report).
  void Serve();
  // Reads what waits (the caller has claimed the reading); false when nothing came.
  bool Drain();
  bool WaitServing(Event& ev, int32_t ms);
  // Claims the reading for this thread (false: another thread reads), or ends the claim.
  bool ClaimReading();
  void ReleaseReading();
  uint32_t MaxRead() const;
  // One read into buf after the kept bytes of a partial packet: the bytes
  // read (what they complete handled), or -1 after a link error.
  int32_t ReadOnce(std::vector<uint8_t>& buf, uint32_t& kept, uint32_t maxRead);
  // The handler's steps answer what they dropped of the packet (Drop::None: nothing).
  Drop Handle(const uint8_t* packet, uint32_t length);
  Drop HandleData(const CommandRow& row, const PacketHeader& h, const uint8_t* packet, uint32_t length);
  Drop HandleAck(const CommandRow& row, const PacketHeader& h, const uint8_t* payload, uint32_t len,
                 const uint8_t* packet);
  void FileBlockAck(const CommandRow& row, const PacketHeader& h, uint8_t status, const uint8_t* packet);
  void MessageBlockAck(const PacketHeader& h, uint8_t status, const uint8_t* packet);
  bool Resend(uint8_t code, const uint8_t* packet);
  Drop AssembleListing(const PacketHeader& h, const uint8_t* payload, uint32_t len);
  Drop AssembleOrdered(const CommandRow& row, const PacketHeader& h, const uint8_t* packet, uint32_t length);
  // Taking a packet (reassembly.cpp).
  Drop TakeOrdered(AsmStep& s);
  bool BeginAssembly(AsmStep& s);
  Drop TakeInOrder(AsmStep& s);
  Drop KeepEarly(AsmStep& s);
  Drop Deliver(AsmStep& s, const uint8_t* payload, uint32_t n, uint32_t sequence);
  // What ends an assembly, or keeps it watched (assembly_ends.cpp).
  void EndCancelled(AsmStep& s);
  void EndFailed(AsmStep& s, int32_t result, Drop why);
  void EndComplete(AsmStep& s);
  void GuardGap(AsmStep& s);
  OrderedAssembly& AssemblyOf(AsmKind kind);
  void EnsureWatchdog();  // caller holds m_asmLock
  void WatchdogLoop();
  // One check at now; false (and the watchdog marked stopped) when nothing
  // is guarded any more.
  bool WatchdogRound(int64_t now, int64_t limit);
  // When the earliest guarded assembly passes the limit, on the monotonic clock.
  int64_t WatchdogDue(int64_t limit);
  void AbandonOnTimeout(AsmKind kind, OrderedAssembly& a);  // caller holds its lock

  CLinkState& m_link;
  IMessageSink* const m_pMessages;
  ITransferSink* const m_pTransfer;
  const bool m_bDriven;

  uint64_t m_poolId = 0;                // 0: not in the pool
  std::atomic<bool> m_bServing{false};  // one thread reads the port
  std::atomic<bool> m_bPending{false};  // a report came that the reader has not served yet
  std::vector<uint8_t> m_readBuf;       // the reader's bytes, a partial packet kept at the front
  uint32_t m_dwKept = 0;
  std::vector<uint8_t> m_pumpBuf;  // Pump's reads
  Event m_hReadEvent;
  Event m_hStopEvent;
  std::array<Event, kPortEvents> m_aEvents;

  // Reply area: written by the receive thread, read by the command after its
  // event, both under m_replyLock.
  std::mutex m_replyLock;
  uint8_t m_abyReply[kReplySize] = {};
  uint32_t m_dwDataLen = 0;
  // The listing being assembled: its packets by sequence number, each kept
  // as it came (the whole is laid out when the command takes it).
  bool m_bListActive = false;
  uint32_t m_dwListTotal = 0;
  std::map<uint32_t, std::vector<uint8_t>> m_listParts;

  // Assemblies of this port, under m_asmLock.
  std::mutex m_asmLock;
  OrderedAssembly m_file;  // command 8, to the transfer sink
  // The total of the incoming file last given up on (0: none). The terminal
  // goes on sending it, so its later packets are dropped until a first
  // packet begins the next file, instead of failing that one.
  uint32_t m_dwFileDropTotal = 0;
  std::atomic<uint64_t> m_qwFileArrivals{0};
  OrderedAssembly m_msg;                  // command 22, to the message sink
  OrderedAssembly m_chan;                 // commands 161, 163, 164
  AsmKind m_chanKind = AsmKind::Chan161;  // which of them started m_chan
  std::array<std::atomic<uint8_t>, kChannels> m_abyChanAck{};

  // Watchdog over incomplete assemblies (one thread per port, while needed).
  std::unique_ptr<Thread> m_hWatchThread;
  Event m_hWatchStop;
  bool m_bWatchRunning = false;             // under m_asmLock
  std::atomic<bool> m_bGuardsBcast{false};  // this port's watchdog guards the broadcast

  // The awaited packets of acknowledged sending.
  std::atomic<uint32_t> m_dwSendSeq{0};
  std::atomic<uint32_t> m_dwCmd22SendSeq{0};
  std::atomic<uint32_t> m_dwCmd22AckCount{0};
};

namespace testing {
// Receivers made from now on are driven: no receive or watchdog thread, see
// CReceiver::Pump. For harnesses that feed a port on one thread (fuzzing).
void DriveReceivers(bool on);
}  // namespace testing

}  // namespace hx
