// The receive pool: a few threads serve every port's receive side. A port
// joins with its read event; when the event is set or its descriptor has
// bytes, one worker calls the receiver's OnReady. The pool grows with the
// ports that carry data up to kReceiveWorkers and shrinks with them; a port
// that carries none (the WiFi listener) holds the pool's ready set, made
// while descriptors are still to be had, and no worker. Without ports the
// pool is gone.
#pragma once

#include <cstdint>

#include "platform/event.h"

namespace hx {

class CReceiver;

constexpr int32_t kReceiveWorkers = 4;

// False when the port needed a worker that could not be started (it has not joined).
bool JoinReceivePool(CReceiver& receiver, Event& readEvent, uint64_t* id, bool carriesData = true);
// After it returns no worker is inside the receiver's OnReady, and none will be.
void LeaveReceivePool(uint64_t id, Event& readEvent);
// For a thread that reads the port itself for a while: its descriptor is not
// watched until rearmed.
void MuteReceivePool(Event& readEvent);
void RearmReceivePool(Event& readEvent);
// The pool's threads now (tests, benchmarks).
int32_t ReceiveWorkers();

}  // namespace hx
