// A connected pair of stream sockets for tests that play the far end of a
// link, and the few calls such a test makes on its end: a socket pair on
// POSIX systems (where the calls also work on a pty), a loopback TCP
// connection on Windows (a Winsock SOCKET fits an int in the 32-bit build).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hxtest {

bool StreamPair(int ends[2]);
bool SendAll(int fd, const std::vector<uint8_t>& bytes);
// Bytes read (> 0) within timeoutMs; 0 when the peer closed or the read
// failed; -1 on time-out.
long ReceiveSome(int fd, uint8_t* buf, size_t cap, int timeoutMs);
void CloseEnd(int fd);

}  // namespace hxtest
