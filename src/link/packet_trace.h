// The packet trace: one library-wide callback that sees every packet a port
// hands to the transport, every packet its receiver cuts from the bytes read,
// and what the receiver drops, with the reason. Off, it costs one test of a
// pointer on each packet.
#pragma once

#include <atomic>
#include <cstdint>

#include "hexlane/hexlane.h"

namespace hx {

namespace detail {
extern std::atomic<HXX_PacketTraceCallback> g_pfnPacketTrace;
void CallPacketTrace(int32_t link, int32_t direction, const uint8_t* packet, uint32_t length);
}  // namespace detail

// Sets (or with null removes) the callback; when it returns, no other thread
// is still inside the callback it replaced.
void SetPacketTrace(HXX_PacketTraceCallback callback, void* context);

inline void TracePacket(int32_t link, int32_t direction, const uint8_t* packet, uint32_t length) {
  if (detail::g_pfnPacketTrace.load(std::memory_order_acquire))
    detail::CallPacketTrace(link, direction, packet, length);
}

inline bool PacketTraceOn() { return detail::g_pfnPacketTrace.load(std::memory_order_acquire) != nullptr; }

// Why a received packet (or bytes that make none) went nowhere.
enum class Drop : int32_t {
  None = 0,
  BeyondTotal = HXX_DROP_BEYOND_TOTAL,
  UnknownClass = HXX_DROP_UNKNOWN_CLASS,
  NotAPacket = HXX_DROP_NOT_A_PACKET,
  Partial = HXX_DROP_PARTIAL,
  NoStatus = HXX_DROP_NO_STATUS,
  SequenceZero = HXX_DROP_SEQUENCE_ZERO,
  TooLong = HXX_DROP_TOO_LONG,
  TooMany = HXX_DROP_TOO_MANY,
  NoFirst = HXX_DROP_NO_FIRST,
  NoUpload = HXX_DROP_NO_UPLOAD,
  Duplicate = HXX_DROP_DUPLICATE,
  OverTotal = HXX_DROP_OVER_TOTAL,
  Cancelled = HXX_DROP_CANCELLED,
  WriteFailed = HXX_DROP_WRITE_FAILED,
  PastSlot = HXX_DROP_PAST_SLOT,
  Restarted = HXX_DROP_RESTARTED,
  GivenUp = HXX_DROP_GIVEN_UP,
};

// The reason in words; empty for a value that names none.
const char* DropReasonText(int32_t reason);

// Not while a lock is held that the callback could need: it is the
// application's code.
inline void TraceDrop(int32_t link, Drop reason, const uint8_t* bytes, uint32_t length) {
  if (reason != Drop::None) TracePacket(link, HXX_TRACE_DROPPED | static_cast<int32_t>(reason) << 8, bytes, length);
}

}  // namespace hx
