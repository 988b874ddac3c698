// The WiFi side of the transport.
//   Listener      the listening socket and a spare descriptor
//   OpenListening binds and listens on a TCP port
//   AcceptSome    called by the event loop when connections wait: hands each
//                 accepted socket (non-blocking, without Nagle delay) and its
//                 peer's address on, and refuses what it cannot accept
//   WifiReports   accept and close reports of connections, in order, with
//                 the events the watchers registered
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/event.h"

namespace hxt {

struct Listener {
  std::mutex m;  // the descriptors: the event loop accepts while a close may come
  int fd = -1;
  // Kept open so that with no descriptor left a waiting connection can still
  // be accepted and closed, rather than left pending for ever.
  int spareFd = -1;
  bool closing = false;
};

// Opens ls's socket bound to port and the host-order IPv4 address; 0 or a
// transport error (descriptors closed).
int32_t OpenListening(Listener& ls, int32_t port, int32_t bindAddress);
void CloseListening(Listener& ls);

enum class AcceptStop { kDrained, kBatchFull, kPause };

// Accepts up to a batch of waiting connections. onAccepted owns the descriptor
// it is given; onRefused(reason) is told of a connection closed at once (no
// descriptor left). kPause: the system is out of memory; try again later.
AcceptStop AcceptSome(Listener& ls, const std::function<void(int fd, const std::string& address)>& onAccepted,
                      const std::function<void(int32_t reason)>& onRefused);

class WifiReports {
 public:
  void ReportAccept(int32_t handle, const std::string& address);
  // A close is reported only after its accept has been taken, so no one
  // hears of a connection's end before its start.
  void ReportClose(int32_t handle, const std::string& address);
  // Drops every report; with forgetEvents the registered events too. Ends a Mute.
  void Clear(bool forgetEvents);
  // Drops every report and takes no new close report until Clear: while the
  // listener's connections are finished, no watcher may hear of one and free
  // what it still touches.
  void Mute();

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
  bool muted_ = false;
};

}  // namespace hxt
