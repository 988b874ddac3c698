// The transport's Winsock sockets, counted, so that a test can stand in a
// lower limit for the system's.
#pragma once

#include <winsock2.h>

namespace hxt::sockets {

// An overlapped TCP socket, not inherited; INVALID_SOCKET when none can be
// made (WSAGetLastError tells why).
SOCKET Open();
// Closes s when open and marks it closed.
void Close(SOCKET& s);

}  // namespace hxt::sockets

namespace hxt::testing {
// At most n of the transport's sockets open at once (0: the system's limit);
// Open then fails with WSAEMFILE. For tests only.
void LimitSockets(int n);
// How many of them are open now.
int OpenSockets();
}  // namespace hxt::testing
