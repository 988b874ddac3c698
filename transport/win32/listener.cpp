// Accepting WiFi terminals with AcceptEx.
#include "transport/win32/listener.h"

#include <ws2tcpip.h>

#include <memory>
#include <new>
#include <string>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "transport/transport.h"
#include "transport/win32/io_port.h"
#include "transport/win32/link.h"
#include "transport/win32/sockets.h"

namespace hxt {

namespace {
constexpr uintptr_t kListenerKey = static_cast<uintptr_t>(hx::kWifiListenerHandle);
constexpr DWORD kAddressRoom = sizeof(sockaddr_in) + 16;
}  // namespace

Win32Listener::~Win32Listener() {
  Close();
  if (done_) CloseHandle(done_);
}

int32_t Win32Listener::Open(int32_t port, int32_t bindAddress) {
  std::lock_guard<std::mutex> lock(m_);
  if (!done_) done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  sock_ = sockets::Open();
  spare_ = sockets::Open();
  if (!done_ || sock_ == INVALID_SOCKET || spare_ == INVALID_SOCKET) {
    CloseAll();
    return kErrCannotOpen;
  }
  // Another program's socket on the port must make the open fail, as on POSIX.
  const BOOL one = TRUE;
  setsockopt(sock_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(bindAddress));
  GUID guid = WSAID_ACCEPTEX;
  DWORD bytes = 0;
  if (bind(sock_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(sock_, SOMAXCONN) != 0 ||
      WSAIoctl(sock_, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &acceptEx_, sizeof acceptEx_, &bytes,
               nullptr, nullptr) != 0 ||
      !port_->Associate(reinterpret_cast<HANDLE>(sock_), kListenerKey)) {
    CloseAll();
    return kErrCannotOpen;
  }
  closing_ = false;
  paused_ = false;
  PostAccept();
  return 0;
}

void Win32Listener::Close() {
  std::lock_guard<std::mutex> lock(m_);
  closing_ = true;
  CloseAll();
}

void Win32Listener::CloseAll() {
  if (pending_) {
    CancelIoEx(reinterpret_cast<HANDLE>(sock_), &ov_);
    DWORD n = 0, flags = 0;
    WSAGetOverlappedResult(sock_, &ov_, &n, TRUE, &flags);
    pending_ = false;
  }
  sockets::Close(next_);
  sockets::Close(sock_);
  sockets::Close(spare_);
}

void Win32Listener::PostAccept() {
  while (!pending_ && !closing_) {
    next_ = sockets::Open();
    refuse_ = false;
    if (next_ == INVALID_SOCKET) {
      if (spare_ == INVALID_SOCKET) {
        paused_ = true;  // not even the spare: the connections wait a while
        port_->WantTick();
        return;
      }
      next_ = spare_;
      spare_ = INVALID_SOCKET;
      refuse_ = true;
    }
    ov_ = OVERLAPPED{};
    ov_.hEvent = done_;
    ResetEvent(done_);
    DWORD bytes = 0;
    if (acceptEx_(sock_, next_, addresses_, 0, kAddressRoom, kAddressRoom, &bytes, &ov_) ||
        WSAGetLastError() == ERROR_IO_PENDING) {
      pending_ = true;  // its completion comes on the port, also when it finished at once
      return;
    }
    const int e = WSAGetLastError();
    sockets::Close(next_);
    if (refuse_) spare_ = sockets::Open();
    if (e != WSAECONNRESET) {
      paused_ = true;  // out of memory or buffers: tried again on the tick
      port_->WantTick();
      return;
    }
  }
}

void Win32Listener::Serve(OVERLAPPED* ov) {
  std::lock_guard<std::mutex> lock(m_);
  if (closing_) return;
  if (!ov) {
    if (paused_) {
      paused_ = false;
      if (spare_ == INVALID_SOCKET) spare_ = sockets::Open();
      PostAccept();
    }
    return;
  }
  if (ov != &ov_ || !pending_) return;
  DWORD n = 0, flags = 0;
  const BOOL ok = WSAGetOverlappedResult(sock_, &ov_, &n, FALSE, &flags);
  if (!ok && WSAGetLastError() == WSA_IO_INCOMPLETE) return;  // a completion of an earlier listener
  pending_ = false;
  if (!ok) {
    sockets::Close(next_);  // the terminal went before it was accepted
    if (refuse_) spare_ = sockets::Open();
  } else if (refuse_ && (spare_ = sockets::Open()) == INVALID_SOCKET) {
    sockets::Close(next_);
    host_->Refused(HX_ERR_NO_DESCRIPTOR);
    spare_ = sockets::Open();
  } else {
    // A socket came free since the spare was taken: the terminal is served
    // and a new spare stands in.
    SOCKET s = next_;
    next_ = INVALID_SOCKET;
    Accepted(s);
  }
  PostAccept();
}

void Win32Listener::Accepted(SOCKET s) {
  setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&sock_), sizeof sock_);
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  u_long nonBlocking = 1;  // for the writes from the caller's thread
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in peer{};
  int len = sizeof peer;
  char text[INET_ADDRSTRLEN] = {};
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  std::unique_ptr<LinkIo> io;
  try {
    io = std::make_unique<Win32Link>(port_, s, INVALID_HANDLE_VALUE);
  } catch (const std::bad_alloc&) {
    sockets::Close(s);
    host_->Refused(HX_ERR_NO_MEMORY);
    return;
  }
  host_->Accepted(std::move(io), text);
}

}  // namespace hxt
