#include "api/wifi_watchers.h"

#include <atomic>
#include <memory>
#include <new>

#include "api/app.h"
#include "link/itransport.h"
#include "api/terminal_port.h"
#include "link/refusals.h"
#include "platform/clock.h"
#include "protocol/timing.h"

namespace hx {

namespace {
std::atomic<bool> g_driven{false};  // see testing::DriveWifiWatchers

// Library-wide, like the watchers: set to end them.
Event& WatchStop() {
  static Event e;
  return e;
}
Event& AcceptEvent() {
  static Event e;
  return e;
}
Event& CloseEvent() {
  static Event e;
  return e;
}

void AcceptWatcher(CHexlaneApp& app) {
  Event* wakers[] = {&WatchStop(), &AcceptEvent()};
  for (;;) {
    if (WaitAny(wakers, 2, kInfinite) != 1) return;
    AcceptEvent().Reset();
    TakeAcceptedConnection(app);
  }
}

void CloseWatcher(CHexlaneApp& app) {
  Event* wakers[] = {&WatchStop(), &CloseEvent()};
  for (;;) {
    if (WaitAny(wakers, 2, kInfinite) != 1) return;
    CloseEvent().Reset();
    TakeClosedConnection(app);
  }
}
}  // namespace

bool TakeAcceptedConnection(CHexlaneApp& app) {
  int32_t link = 0;
  char address[kAddressLen] = {};
  if (Transport().GetWifiNewAccept(&link, address) != 0 || link == 0) return false;
  address[kAddressLen - 1] = '\0';
  // A connection no port can serve is closed at once and counted, never left open unheard.
  std::shared_ptr<CTerminalPort> port;
  try {
    port = std::make_shared<CTerminalPort>(HX_PORT_WIFI, link);
  } catch (const std::bad_alloc&) {
    RecordRefusal(HX_ERR_NO_MEMORY);
    Transport().CloseLink(link);
    return true;
  }
  port->MarkAccepted();
  if (!port->Start()) {
    RecordRefusal(HX_ERR_THREAD);
    Transport().CloseLink(link);
    return true;
  }
  app.AdoptAcceptedPort(port, address);
  port.reset();  // destroyed here when it left the list, outside the lock
  return true;
}

bool TakeClosedConnection(CHexlaneApp& app) {
  int32_t link = 0;
  char address[kAddressLen] = {};
  if (Transport().GetWifiCloseIP(&link, address) != 0) return false;
  address[kAddressLen - 1] = '\0';
  std::shared_ptr<CTerminalPort> port = app.TakeClosedConnection(address, link);
  // The transport has closed the link already. A command still running on
  // the port is woken (its link is lost) and the port goes with its last user.
  if (port) port->Detach(HX_ERR_LINK_LOST);
  return true;
}

namespace testing {
void DriveWifiWatchers(bool on) { g_driven = on; }
}  // namespace testing

void PrepareWifiWatchers() {
  WatchStop();
  AcceptEvent();
  CloseEvent();
}

void CWifiWatchers::StopLocked() {
  WatchStop().Set();
  if (m_hAcceptThread) m_hAcceptThread->Join();
  if (m_hCloseThread) m_hCloseThread->Join();
  m_hAcceptThread.reset();
  m_hCloseThread.reset();
  m_bRunning = false;
}

bool CWifiWatchers::Start(CHexlaneApp& app) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  StopLocked();
  WatchStop().Reset();
  AcceptEvent().Reset();
  CloseEvent().Reset();
  Transport().SetAcceptEvent(&AcceptEvent());
  Transport().SetAcceptCloseEvent(&CloseEvent());
  if (g_driven) {
    m_bRunning = true;  // the harness takes the reports
    return true;
  }
  m_hAcceptThread = Thread::Start([&app] { AcceptWatcher(app); });
  m_hCloseThread = m_hAcceptThread ? Thread::Start([&app] { CloseWatcher(app); }) : nullptr;
  if (!m_hAcceptThread || !m_hCloseThread) {
    StopLocked();
    return false;
  }
  m_bRunning = true;
  return true;
}

void CWifiWatchers::Stop() {
  std::lock_guard<std::mutex> lock(m_watchLock);
  StopLocked();
}

}  // namespace hx
