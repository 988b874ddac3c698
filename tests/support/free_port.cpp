// Asks the system for a free loopback port by binding port 0.
#include "support/free_port.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace hxtest {

uint16_t FreePort() {
#ifdef _WIN32
  // Winsock is started once, on the first call, and stays up for the process. If that fails, every
  // later call also returns 0.
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!started) return 0;
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return 0;
  int len;
#else
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  socklen_t len;
#endif
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  len = sizeof a;
  // Port 0 makes the system choose; getsockname reads the choice back into a, in network byte
  // order.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
#ifdef _WIN32
  closesocket(fd);
#else
  // Closing frees the port for the caller, but another process may take it first.
  close(fd);
#endif
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace hxtest
