// The POSIX backend: the one event loop thread (event_loop.h) serves every
// link and the listener; a link's reader reads its descriptor directly (link.h).
//   listener.h  the WiFi listener and accepting
//   tty.h       serial lines and USB devices
#pragma once

#include <memory>

#include "transport/backend.h"

namespace hxt {

std::unique_ptr<Backend> MakePosixBackend();

}  // namespace hxt
