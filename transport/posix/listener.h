// The WiFi side of the transport.
//   Listener      the listening socket and a spare descriptor
//   OpenListening binds and listens on a TCP port
//   AcceptSome    called by the event loop when connections wait: hands each
//                 accepted socket (non-blocking, without Nagle delay) and its
//                 peer's address on, and refuses what it cannot accept
// (The reports of accepted and ended connections: transport/wifi_reports.h.)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "transport/wifi_reports.h"

namespace hxt {

struct Listener {
  std::mutex m;  // the descriptors: the event loop accepts while a close may come
  int fd = -1;
  // Kept open so that with no descriptor left a waiting connection can still
  // be accepted and closed, rather than left pending for ever.
  int spareFd = -1;
  // Set under m by the one close that wins; read by others under the
  // transport's own lock, which does not order them with that write.
  std::atomic<bool> closing{false};
};

// Opens ls's socket bound to port and the host-order IPv4 address; 0 or a
// transport error (descriptors closed).
int32_t OpenListening(Listener& ls, int32_t port, int32_t bindAddress);
void CloseListening(Listener& ls);

enum class AcceptStop { kDrained, kBatchFull, kPause };

// Accepts up to a batch of waiting connections. onAccepted owns the descriptor
// it is given; onRefused(reason) is told of a connection closed at once (no
// descriptor left). kPause: the system is out of memory; try again later.
AcceptStop AcceptSome(Listener& ls, const std::function<void(int fd, const std::string& address)>& onAccepted,
                      const std::function<void(int32_t reason)>& onRefused);

}  // namespace hxt
