// The counted sockets and their test limit.
#include "transport/win32/sockets.h"

#include <atomic>

namespace hxt {

namespace {
std::atomic<int> g_open{0};
std::atomic<int> g_limit{0};
}  // namespace

SOCKET sockets::Open() {
  const int limit = g_limit.load();
  if (limit > 0 && g_open.load() >= limit) {
    // Reports the test limit with the error Winsock uses when sockets run out: with a limit of 2
    // and two open, the third call fails here.
    WSASetLastError(WSAEMFILE);
    return INVALID_SOCKET;
  }
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) ++g_open;
  return s;
}

void sockets::Close(SOCKET& s) {
  // A second close of the same variable stops here, so the count drops once per socket.
  if (s == INVALID_SOCKET) return;
  closesocket(s);
  s = INVALID_SOCKET;
  --g_open;
}

void testing::LimitSockets(int n) { g_limit.store(n); }

int testing::OpenSockets() { return g_open.load(); }

}  // namespace hxt
