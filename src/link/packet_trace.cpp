// The packet trace's callback and its lock: callers share the lock while the
// callback runs, so that replacing it waits for the calls still inside.
#include "link/packet_trace.h"

#include <mutex>
#include <shared_mutex>

namespace hx {

namespace detail {
// Passes each traced packet to one callback in two steps. The inline TracePacket tests this
// pointer without the lock, and only when it is set does CallPacketTrace take the shared lock,
// read the pointer again and call. SetPacketTrace swaps pointer and context together under the
// exclusive lock, so no callback is run with another's context. DropReasonText stands apart and
// only looks up a text.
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
  // The callback may have been removed between TracePacket's test and the lock, hence the second
  // test. It must not call SetPacketTrace itself: its thread already holds the lock shared.
  if (fn) fn(g_pTraceContext, link, direction, packet, static_cast<int32_t>(length));
}

const char* DropReasonText(int32_t reason) {
  static const char* const kText[] = {
      "",
      "its sequence number is above its message's total",
      "neither data nor an acknowledgement",
      "the rest of a read at a length field that names no packet",
      "the rest of the packet did not follow in time",
      "an acknowledgement without its status byte",
      "sequence number 0",
      "longer than a packet of its message may be",
      "its first packet announces more than the library assembles",
      "the first packet of its message never came",
      "a file packet while no upload runs",
      "a packet of its message that came before",
      "more than its message's total allows",
      "the transfer was cancelled",
      "its file could not be written",
      "bytes past the end of its message's inbox slot",
      "a first packet began its message again",
      "the rest of a file its upload gave up on",
  };
  constexpr int32_t kLast = HXX_DROP_GIVEN_UP;
  // Checks the number of texts only, 18 for reasons 0 to 17; their order must be kept in step with
  // the HXX_DROP values by hand.
  static_assert(sizeof kText / sizeof kText[0] == kLast + 1, "one text for each reason");
  return reason >= 0 && reason <= kLast ? kText[reason] : "";
}

void SetPacketTrace(HXX_PacketTraceCallback callback, void* context) {
  std::unique_lock<std::shared_mutex> lock(TraceLock());
  g_pTraceContext = context;
  detail::g_pfnPacketTrace.store(callback, std::memory_order_release);
}

}  // namespace hx
