// The packet trace: one library-wide callback that sees every packet a port
// hands to the transport and every packet its receiver cuts from the bytes
// read. Off, it costs one test of a pointer on each packet.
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
  if (detail::g_pfnPacketTrace.load(std::memory_order_acquire)) detail::CallPacketTrace(link, direction, packet, length);
}

}  // namespace hx
