// The Windows transport: the front over the completion port backend.
#include "transport/win32/win32_transport.h"

#include "transport/win32/win32_backend.h"

namespace hxt {

Win32Transport::Win32Transport() : TransportFront(MakeWin32Backend()) {}

}  // namespace hxt
