// The process-wide transport. Made on first use, so it is constructed before
// (and destroyed after) the application object that closes its ports through it.
#include "transport/transport.h"

#ifdef _WIN32
#include "transport/win32/win32_transport.h"
#else
#include "transport/posix/posix_transport.h"
#endif

namespace hxt {
hx::ITransport& DefaultTransport() {
#ifdef _WIN32
  static Win32Transport transport;
#else
  static PosixTransport transport;
#endif
  return transport;
}
}  // namespace hxt
