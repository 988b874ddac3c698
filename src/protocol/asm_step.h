// One packet's passage through an ordered assembly, shared by the steps that
// take it and the ends that finish the assembly.
#pragma once

#include <cstdint>
#include <mutex>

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

  const uint8_t* Payload() const { return packet + kHeaderSize; }
  uint32_t PayloadLen() const { return length - static_cast<uint32_t>(kHeaderSize); }
};

inline bool IsPortAssembly(AsmKind k) { return k != AsmKind::Broadcast; }

}  // namespace hx
