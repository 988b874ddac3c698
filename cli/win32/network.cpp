// IPv4 text and loopback sockets on Windows (Winsock, started here too: the
// tool may ask before the library has started it).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "cli/system.h"
#include "cli/win32/error_text.h"

namespace hxcli {

namespace {

bool StartWinsock() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return started;
}

}  // namespace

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
  if (!StartWinsock()) return 0;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  closesocket(s);
  return port;
}

std::string BindProblem(uint16_t port, uint32_t address) {
  if (!StartWinsock()) return "Windows Sockets did not start";
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ErrorText(static_cast<DWORD>(WSAGetLastError()));
  // Without SO_REUSEADDR, which on Windows would let this bind share a port
  // that another program listens on.
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  std::string reason;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    reason = ErrorText(static_cast<DWORD>(WSAGetLastError()));
  closesocket(s);
  return reason;
}

}  // namespace hxcli
