// The reports of accepted and ended WiFi connections, in order, with the
// events their watchers registered. Both backends' listeners report here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/event.h"

namespace hxt {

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
