// The POSIX transport: the front over the epoll backend.
#include "transport/posix/posix_transport.h"

#include "transport/posix/posix_backend.h"

namespace hxt {

PosixTransport::PosixTransport() : TransportFront(MakePosixBackend()) {}

}  // namespace hxt
