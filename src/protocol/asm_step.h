// One packet's passage through an ordered assembly, shared by the steps that
// take it and the ends that finish the assembly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "protocol/receiver.h"

namespace hx {

// The packet, its assembly under the lock held for it (an end may let go of
// the lock before it hands the result on), and whether the step has ended the
// assembly: then nothing more is done with the packet.
struct CReceiver::AsmStep {
  const CommandRow& row;
  const PacketHeader& h;
  const uint8_t* packet;
  uint32_t length;
  AsmKind kind;
  OrderedAssembly& a;
  std::unique_lock<std::mutex>& lock;
  bool ended = false;
  // Early packets that went with the step, traced once the lock is let go;
  // kept only while a trace is set.
  std::vector<std::pair<Drop, std::vector<uint8_t>>> alsoDropped;

  const uint8_t* Payload() const { return packet + kHeaderSize; }
  uint32_t PayloadLen() const { return length - static_cast<uint32_t>(kHeaderSize); }
  void AlsoDropped(Drop why, const uint8_t* p, uint32_t n) {
    if (PacketTraceOn()) alsoDropped.emplace_back(why, std::vector<uint8_t>(p, p + n));
  }
  // The early packets still waiting, before the assembly lets them go.
  void DiscardEarly(Drop why) {
    if (!PacketTraceOn() || !a.earlyCount) return;
    std::vector<std::pair<uint32_t, size_t>> waiting(a.earlyAt.begin(), a.earlyAt.end());
    std::sort(waiting.begin(), waiting.end());
    for (const auto& [seq, at] : waiting) AlsoDropped(why, a.early.data() + at, GetU16(a.early.data() + at));
  }
};

inline bool IsPortAssembly(AsmKind k) { return k != AsmKind::Broadcast; }

}  // namespace hx
