// The simulator's links on Windows: a Winsock socket whose reads, writes and
// close are reported through an event (WSAEventSelect, which also makes it
// non-blocking), waited on together with a stop event and a wake-up event;
// TCP connections for the sessions to serve. There are no ptys here.
#include "sim/link_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "sim/session.h"

namespace hxsim {

namespace {

std::string WinsockError(const char* what) {
  return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError());
}

// The library starts Winsock when it loads; a simulator may run without it.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return started;
}

class WinsockLinkIo final : public LinkIo {
 public:
  explicit WinsockLinkIo(int fd) : sock_(static_cast<SOCKET>(fd)) {}
  bool Init() {
    net_ = WSACreateEvent();
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return net_ != WSA_INVALID_EVENT && stop_ && wake_ &&
           WSAEventSelect(sock_, net_, FD_READ | FD_WRITE | FD_CLOSE) == 0;
  }
  ~WinsockLinkIo() override {
    Close();
    if (net_ != WSA_INVALID_EVENT) WSACloseEvent(net_);
    if (stop_) CloseHandle(stop_);
    if (wake_) CloseHandle(wake_);
  }

  unsigned Wait(int32_t timeoutMs) override {
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return kStopped;
    if (readable_) return kReadable | TakeWake();
    HANDLE hs[3] = {stop_, net_, wake_};
    const DWORD r = WaitForMultipleObjects(3, hs, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (r == WAIT_OBJECT_0) return kStopped;
    if (r == WAIT_FAILED) return kStopped;
    unsigned ready = TakeWake();
    TakeNetworkEvents();
    if (readable_) ready |= kReadable;
    return ready;
  }

  long Read(uint8_t* buf, size_t cap) override {
    // recv makes Winsock report bytes still waiting again; after the close
    // only reading on tells what is left.
    readable_ = closed_;
    const int n = recv(sock_, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : 0;
  }

  bool WriteAll(const uint8_t* data, size_t len) override {
    size_t done = 0;
    while (done < len) {
      const int n = send(sock_, reinterpret_cast<const char*>(data + done), static_cast<int>(len - done), 0);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        // FD_WRITE comes once the socket takes bytes again; a read or close
        // reported meanwhile is kept for the next Wait.
        writable_ = false;
        while (!writable_ && !closed_) {
          HANDLE hs[2] = {stop_, net_};
          const DWORD r = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
          if (r != WAIT_OBJECT_0 + 1) return false;
          TakeNetworkEvents();
        }
        if (closed_) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  bool Pause(int32_t ms) override {
    return WaitForSingleObject(stop_, static_cast<DWORD>(ms < 0 ? 0 : ms)) == WAIT_TIMEOUT;
  }

  void Close() override {
    if (sock_ == INVALID_SOCKET) return;
    shutdown(sock_, SD_BOTH);
    closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }

  void Wake() override { SetEvent(wake_); }
  void Stop() override { SetEvent(stop_); }

 private:
  unsigned TakeWake() { return WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0 ? unsigned{kWoken} : 0u; }
  void TakeNetworkEvents() {
    WSANETWORKEVENTS ne = {};
    if (WSAEnumNetworkEvents(sock_, net_, &ne) != 0) {
      closed_ = readable_ = true;  // Read then reports the failure
      return;
    }
    if (ne.lNetworkEvents & FD_READ) readable_ = true;
    if (ne.lNetworkEvents & FD_WRITE) writable_ = true;
    if (ne.lNetworkEvents & FD_CLOSE) closed_ = readable_ = true;  // recv gives 0 or the error
  }

  SOCKET sock_;
  WSAEVENT net_ = WSA_INVALID_EVENT;
  HANDLE stop_ = nullptr;
  HANDLE wake_ = nullptr;
  // Only the session's thread touches these.
  bool readable_ = false;
  bool writable_ = true;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<LinkIo> LinkIo::Open(int fd) {
  auto io = std::make_unique<WinsockLinkIo>(fd);
  if (!io->Init()) return nullptr;
  return io;
}

int ConnectTcp(const std::string& host, uint16_t port, const std::string& from, std::string* error) {
  auto fail = [&](const std::string& what, SOCKET s) {
    if (error) *error = what;
    if (s != INVALID_SOCKET) closesocket(s);
    return -1;
  };
  if (!StartWinsock()) return fail("Windows Sockets did not start", INVALID_SOCKET);
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    return fail("cannot resolve " + host, INVALID_SOCKET);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(res);
    return fail(WinsockError("socket"), INVALID_SOCKET);
  }
  if (!from.empty()) {
    struct sockaddr_in src = {};
    src.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1) {
      freeaddrinfo(res);
      return fail("not an IPv4 address: " + from, s);
    }
    if (bind(s, reinterpret_cast<struct sockaddr*>(&src), sizeof src) != 0) {
      freeaddrinfo(res);
      return fail(WinsockError(("cannot bind " + from).c_str()), s);
    }
  }
  const int r = connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen));
  freeaddrinfo(res);
  if (r != 0) return fail(WinsockError(("cannot connect to " + host + ":" + std::to_string(port)).c_str()), s);
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<int>(s);
}

bool OpenPty(PtyPair*, std::string* error) {
  if (error) *error = "ptys exist on POSIX systems only";
  return false;
}

void ClosePtySlave(PtyPair*) {}

}  // namespace hxsim
