// State of an incoming multi-packet message that may arrive out of order, and
// the receive state that is shared by all ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/event.h"
#include "protocol/command_table.h"
#include "protocol/packet.h"

namespace hx {

// No assembly held in memory may make buffers larger than this, whatever
// total a terminal claims. A file goes to disk as it arrives, so its total
// is not bounded by this; only its early packets are held.
constexpr size_t kMaxAssemblyBytes = size_t{64} << 20;
// Largest packet of a file, channel or broadcast message.
constexpr uint32_t kMaxAssemblyPacket = 1041;

// Every buffer here grows with the packets that arrived, never with the
// total a first packet announces (that only bounds them).
struct OrderedAssembly {
  bool active = false;  // a first packet was received
  uint32_t total = 0;
  uint32_t seq = 0;        // packets taken in order so far
  uint32_t recvCount = 0;  // packets received, early ones included
  // Packets that came early, stored whole one after another, and beside them
  // an index from sequence number to offset, so each is found in one step.
  std::vector<uint8_t> early;
  std::unordered_map<uint32_t, size_t> earlyAt;  // sequence -> offset in early
  uint32_t earlyCount = 0;
  uint64_t pendingCap = 0;  // bound of early and of data, from the announced total

  // The early packet with this sequence number, or null.
  const uint8_t* Early(uint32_t seq) const {
    const auto it = earlyAt.find(seq);
    return it == earlyAt.end() ? nullptr : early.data() + it->second;
  }
  std::vector<uint8_t> data;  // channel, broadcast and message target
  uint32_t writePos = 0;
  uint32_t dataLen = 0;   // assembled bytes handed to the consumer
  bool complete = false;  // data holds a whole message (empty ones too) for the consumer
  bool lastSeen = false;  // the packet numbered total has arrived
  bool guarded = false;   // the watchdog watches this assembly
  int64_t lastPacketMs = 0;

  // Heap bytes held (roughly, for the index).
  size_t HeldBytes() const {
    return data.capacity() + early.capacity() + earlyAt.size() * 4 * sizeof(size_t) +
           earlyAt.bucket_count() * sizeof(void*);
  }

  // Drops buffers and counters (the assembled data too when withData).
  void Reset(bool withData) {
    active = false;
    total = seq = recvCount = writePos = earlyCount = 0;
    pendingCap = 0;
    std::vector<uint8_t>().swap(early);
    std::unordered_map<uint32_t, size_t>().swap(earlyAt);
    lastSeen = guarded = false;
    if (withData) {
      std::vector<uint8_t>().swap(data);
      dataLen = 0;
      complete = false;
    }
  }
};

// Receive state that exists once for the library: the broadcast assembly,
// the single-buffer channel reply, the last channel command and the sender
// address of the last read.
struct SharedReceiveState {
  std::mutex lock;
  OrderedAssembly bcast;
  int32_t bcastGuardLink = 0;  // port whose watchdog guards the broadcast
  int32_t receivers = 0;       // ports alive; the buffers go with the last
  uint8_t chanBuf[kReplySize] = {};
  uint32_t chanLen = 0;
  int32_t lastChanCmd = 0;
  char sender[20] = {};
  // The broadcast's outcome and the status of its last acknowledgement go with
  // the library-wide broadcast events, whichever port's receive thread saw them.
  std::atomic<int32_t> bcastResult{0};
  std::atomic<uint8_t> bcastAckStatus{0};
};

SharedReceiveState& SharedReceive();
Event& BcastAckEvent();   // set on a command-176 acknowledgement
Event& BcastDataEvent();  // set when command-176 data is complete

}  // namespace hx
