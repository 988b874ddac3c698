// The process-wide transport of Windows. Made on first use, so it is
// constructed before (and destroyed after) the application object that closes
// its ports through it.
#include "transport/transport.h"
#include "transport/win32/win32_transport.h"

namespace hxt {
hx::ITransport& DefaultTransport() {
  static Win32Transport transport;
  return transport;
}
}  // namespace hxt
