// The WiFi listener on the completion port: one AcceptEx outstanding at a
// time into a socket made beforehand. Each accepted socket (non-blocking,
// without Nagle delay) and its peer's address go to the front (Host). With
// no socket left for the next accept, a spare one takes the waiting
// connection and closes it, counted as refused, so the terminal learns at
// once instead of waiting in the backlog; with not even that, accepting waits
// for the port's tick.
#pragma once

#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "transport/backend.h"

namespace hxt {

class IoPort;

class Win32Listener {
 public:
  Win32Listener(IoPort* port, Host* host) : port_(port), host_(host) {}
  ~Win32Listener();

  // Binds and listens on port at the host-order IPv4 address: 0 or a transport error.
  int32_t Open(int32_t port, int32_t bindAddress);
  // Once this returns no connection is accepted any more.
  void Close();
  // The port's: the accept of ov completed; null: the tick.
  void Serve(OVERLAPPED* ov);

 private:
  void PostAccept();
  void CloseAll();
  void Accepted(SOCKET s);

  IoPort* port_;
  Host* host_;
  std::mutex m_;  // everything below: the port's thread accepts while a close may come
  SOCKET sock_ = INVALID_SOCKET;
  SOCKET spare_ = INVALID_SOCKET;
  SOCKET next_ = INVALID_SOCKET;  // what the outstanding accept accepts into
  bool refuse_ = false;           // ... the spare: the connection is closed at once
  bool pending_ = false;
  bool closing_ = true;
  bool paused_ = false;
  OVERLAPPED ov_{};
  HANDLE done_ = nullptr;  // ov_'s event: a close waits for the outstanding accept
  LPFN_ACCEPTEX acceptEx_ = nullptr;
  char addresses_[2 * (sizeof(sockaddr_in) + 16)] = {};
};

}  // namespace hxt
