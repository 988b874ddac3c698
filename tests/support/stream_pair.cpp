// Stream pairs and their reads and writes: descriptors and poll on POSIX
// systems, Winsock and select on Windows.
#include "support/stream_pair.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace hxtest {

#ifdef _WIN32

// Gives a test two connected stream ends as plain ints and the calls to use them. StreamPair comes
// first, and its ends are valid only after it returns true; the caller then owns both and closes
// each with CloseEnd. ReceiveSome waits for input before it reads, so a silent peer costs at most
// the time-out.
bool StreamPair(int ends[2]) {
  // A function-local static runs WSAStartup once and keeps its result, so after a failure later
  // calls return false too.
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return false;
  const SOCKET lst = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (lst == INVALID_SOCKET) return false;
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  SOCKET c = INVALID_SOCKET, s = INVALID_SOCKET;
  // Port 0 lets the system pick a free port; getsockname writes it back into a, where connect
  // finds it.
  if (bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(lst, 1) == 0 &&
      getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The listen backlog completes the connection, so one thread can connect first and accept
    // afterwards.
    if (c != INVALID_SOCKET && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      s = accept(lst, nullptr, nullptr);
  }
  closesocket(lst);
  if (s == INVALID_SOCKET) {
    if (c != INVALID_SOCKET) closesocket(c);
    return false;
  }
  ends[0] = static_cast<int>(c);
  ends[1] = static_cast<int>(s);
  return true;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = send(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(bytes.data() + done),
                       static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ReceiveSome(int fd, uint8_t* buf, size_t cap, int timeoutMs) {
  const SOCKET s = static_cast<SOCKET>(fd);
  fd_set in;
  FD_ZERO(&in);
  FD_SET(s, &in);
  // Whole seconds and the rest in microseconds: 1500 ms becomes {1, 500000}.
  struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int r = select(0, &in, nullptr, nullptr, &tv);
  if (r == 0) return -1;
  if (r < 0) return 0;
  const int n = recv(s, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
  return n > 0 ? n : 0;
}

void CloseEnd(int fd) {
  if (fd >= 0) closesocket(static_cast<SOCKET>(fd));
}

#else

bool StreamPair(int ends[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0; }

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  // A single write must take everything; a short count gives false just as an error does.
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

long ReceiveSome(int fd, uint8_t* buf, size_t cap, int timeoutMs) {
  struct pollfd pfd = {fd, POLLIN, 0};
  const int r = poll(&pfd, 1, timeoutMs);
  if (r == 0) return -1;
  if (r < 0) return 0;
  const ssize_t n = read(fd, buf, cap);
  return n > 0 ? static_cast<long>(n) : 0;
}

void CloseEnd(int fd) {
  if (fd >= 0) close(fd);
}

#endif

}  // namespace hxtest
