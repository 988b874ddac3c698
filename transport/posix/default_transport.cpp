// The process-wide transport of POSIX systems. Made on first use, so it is
// constructed before (and destroyed after) the application object that closes
// its ports through it.
#include "transport/posix/posix_transport.h"
#include "transport/transport.h"

namespace hxt {
hx::ITransport& DefaultTransport() {
  static PosixTransport transport;
  return transport;
}
}  // namespace hxt
