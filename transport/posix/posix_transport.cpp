#include "transport/posix/posix_transport.h"

#include "transport/posix/posix_backend.h"

namespace hxt {

PosixTransport::PosixTransport() : TransportFront(MakePosixBackend()) {}

}  // namespace hxt
