// The Windows backend: one I/O thread on a completion port (io_port.h) serves
// every link and the listener.
//   link.h      one link's overlapped reads and writes
//   listener.h  the WiFi listener and accepting
//   sockets.h   the counted Winsock sockets
//   comm.h      COM ports and USB serial devices
#pragma once

#include <memory>

#include "transport/backend.h"

namespace hxt {

std::unique_ptr<Backend> MakeWin32Backend();

}  // namespace hxt
