// The transport over POSIX descriptors: TCP for WiFi terminals, ttys for
// serial and USB serial terminals; the front (transport/front.h) over the
// POSIX backend (posix_backend.h). Tests may make instances of their own.
#pragma once

#include "transport/front.h"

namespace hxt {

class PosixTransport final : public TransportFront {
 public:
  PosixTransport();
};

}  // namespace hxt
