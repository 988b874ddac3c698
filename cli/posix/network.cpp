// IPv4 text and loopback sockets on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/system.h"

namespace hxcli {

// Converts IPv4 addresses between text and host-order numbers, and tries out ports by binding
// short-lived sockets that are closed before returning. Network byte order stays inside these
// functions. Failure shows in the result: false, port 0, or a reason in words.
bool ParseIPv4(const std::string& text, uint32_t* address) {
  struct in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

std::string DottedIPv4(uint32_t address) {
  struct in_addr a;
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  // Port 0 in addr lets the system pick a free port, and getsockname reads back which one it was.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::string BindProblem(uint16_t port, uint32_t address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int one = 1;
  // Without this, connections lately closed on the port could make it look taken.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  std::string reason;
  // The reason is taken before close, which may change errno.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) reason = std::strerror(errno);
  close(fd);
  return reason;
}

}  // namespace hxcli
