// The packet trace's callback and its lock: callers share the lock while the
// callback runs, so that replacing it waits for the calls still inside.
#include "link/packet_trace.h"

#include <mutex>
#include <shared_mutex>

namespace hx {

namespace detail {
std::atomic<HXX_PacketTraceCallback> g_pfnPacketTrace{nullptr};
}  // namespace detail

namespace {
std::shared_mutex& TraceLock() {
  static std::shared_mutex* lock = new std::shared_mutex;  // outlives every port's threads
  return *lock;
}
void* g_pTraceContext = nullptr;
}  // namespace

void detail::CallPacketTrace(int32_t link, int32_t direction, const uint8_t* packet, uint32_t length) {
  std::shared_lock<std::shared_mutex> lock(TraceLock());
  const HXX_PacketTraceCallback fn = g_pfnPacketTrace.load(std::memory_order_relaxed);
  if (fn) fn(g_pTraceContext, link, direction, packet, static_cast<int32_t>(length));
}

void SetPacketTrace(HXX_PacketTraceCallback callback, void* context) {
  std::unique_lock<std::shared_mutex> lock(TraceLock());
  g_pTraceContext = context;
  detail::g_pfnPacketTrace.store(callback, std::memory_order_release);
}

}  // namespace hx
