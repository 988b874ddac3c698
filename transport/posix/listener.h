// The WiFi side of the transport.
//   Listener      the listening socket, its wake descriptor and accept thread
//   OpenListening binds and listens on a TCP port
//   AcceptLoop    the accept thread: hands each accepted socket (non-blocking,
//                 without Nagle delay) and its peer's address to a callback
//   WifiReports   accept and close reports of connections, in order, with
//                 the events the watchers registered
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"

namespace hxt {

struct Listener {
  int fd = -1;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> closing{false};
};

// Opens ls's socket and wake descriptor, bound to port and the host-order IPv4
// address; 0 or a transport error (descriptors closed).
int32_t OpenListening(Listener& ls, int32_t port, int32_t bindAddress);

// Runs until ls.closing; onAccepted owns the descriptor it is given.
void AcceptLoop(Listener& ls, const std::function<void(int fd, const std::string& address)>& onAccepted);

class WifiReports {
 public:
  void ReportAccept(int32_t handle, const std::string& address);
  // A close is reported only after its accept has been taken, so no one
  // hears of a connection's end before its start.
  void ReportClose(int32_t handle, const std::string& address);
  // Drops every report; with forgetEvents the registered events too.
  void Clear(bool forgetEvents);

  int32_t SetAcceptEvent(hx::Event* event);
  int32_t SetCloseEvent(hx::Event* event);
  // The oldest report: false when none waits.
  bool TakeAccept(int32_t* handle, std::string* address);
  // Takes the oldest close report that may be given out and calls whileLocked
  // with its handle before another report can be taken. False when none waits.
  bool TakeClose(int32_t* handle, std::string* address, const std::function<void(int32_t)>& whileLocked);

 private:
  struct Report {
    int32_t handle;
    std::string address;
    bool acceptPending = false;  // close reports: its accept report has not been taken yet
  };
  bool CloseReady() const;

  std::mutex m_;
  std::deque<Report> accepts_;
  std::deque<Report> closes_;
  hx::Event* acceptEvent_ = nullptr;
  hx::Event* closeEvent_ = nullptr;
};

}  // namespace hxt
