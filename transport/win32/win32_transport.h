// The transport over Windows handles: Winsock TCP for WiFi terminals, COM
// ports for serial and USB serial terminals; the front (transport/front.h)
// over the Windows backend (win32_backend.h). Tests may make instances of
// their own.
#pragma once

#include "transport/front.h"

namespace hxt {

class Win32Transport final : public TransportFront {
 public:
  Win32Transport();
};

}  // namespace hxt
