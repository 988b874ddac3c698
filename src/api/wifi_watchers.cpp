#include "api/wifi_watchers.h"

#include <cstring>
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

bool SameAddress(const char* entry, const char* address) {
  return std::strncmp(entry, address, kAddressLen - 1) == 0;
}

void AcceptWatcher(CHexlaneApp& app) {
  Event* wakers[] = {&WatchStop(), &AcceptEvent()};
  for (;;) {
    if (WaitAny(wakers, 2, kInfinite) != 1) return;
    AcceptEvent().Reset();
    int32_t link = 0;
    char address[kAddressLen] = {};
    if (Transport().GetWifiNewAccept(&link, address) != 0 || link == 0) continue;
    address[kAddressLen - 1] = '\0';
    // A connection no port can serve is closed at once and counted, never left open unheard.
    std::shared_ptr<CTerminalPort> port;
    try {
      port = std::make_shared<CTerminalPort>(HX_PORT_WIFI, link);
    } catch (const std::bad_alloc&) {
      RecordRefusal(HX_ERR_NO_MEMORY);
      Transport().CloseLink(link);
      continue;
    }
    port->MarkAccepted();
    if (!port->Start()) {
      RecordRefusal(HX_ERR_THREAD);
      Transport().CloseLink(link);
      continue;
    }
    {
      // One locked step from list to table, so the close watcher never sees
      // the port without its entry; SetReadEvent does not call back into us.
      std::lock_guard<std::mutex> lock(app.m_portLock);
      app.m_portList.push_back(port);
      // A connection no port can serve, or that the table has no room for (it
      // could never be found by its address), is closed rather than left open
      // unheard or half served.
      bool refused = Transport().SetReadEvent(link, &port->ReadEvent()) != 0;
      if (!refused && !RecordWifiConnection(app, address, link)) {
        RecordRefusal(HX_ERR_TABLE_FULL);
        refused = true;
      }
      if (refused) {
        app.m_portList.Remove(port);
        Transport().CloseLink(link);
        port->Detach();
      }
    }
    port.reset();  // destroyed here when it left the list, outside the lock
  }
}

void CloseWatcher(CHexlaneApp& app) {
  Event* wakers[] = {&WatchStop(), &CloseEvent()};
  for (;;) {
    if (WaitAny(wakers, 2, kInfinite) != 1) return;
    CloseEvent().Reset();
    int32_t link = 0;
    char address[kAddressLen] = {};
    if (Transport().GetWifiCloseIP(&link, address) != 0) continue;
    address[kAddressLen - 1] = '\0';
    std::shared_ptr<CTerminalPort> port;
    {
      std::lock_guard<std::mutex> lock(app.m_portLock);
      if (!ForgetWifiConnection(app, address, link)) continue;
      port = app.m_portList.Remove(link);
    }
    // The transport has closed the link already. A command still running on
    // the port is woken (its link is lost) and the port goes with its last user.
    if (port) port->Detach(HX_ERR_LINK_LOST);
  }
}
}  // namespace

void PrepareWifiWatchers() {
  WatchStop();
  AcceptEvent();
  CloseEvent();
}

bool RecordWifiConnection(CHexlaneApp& app, const char* address, int32_t link) {
  for (int32_t i = 0; i < app.m_nWifiCount; ++i) {
    if (app.m_aWifiAddr[i][0] && SameAddress(app.m_aWifiAddr[i], address)) {
      app.m_ahWifiLink[i] = link;  // reconnected before its close was reported
      return true;
    }
  }
  int32_t slot = -1;
  if (app.m_nWifiCount < kWifiTableSize) {
    slot = app.m_nWifiCount++;
  } else {
    for (int32_t i = 0; i < kWifiTableSize && slot < 0; ++i)
      if (app.m_aWifiAddr[i][0] == '\0' && app.m_ahWifiLink[i] == 0) slot = i;
  }
  if (slot < 0) return false;
  std::memset(app.m_aWifiAddr[slot], 0, kAddressLen);
  std::strncpy(app.m_aWifiAddr[slot], address, kAddressLen - 1);
  app.m_ahWifiLink[slot] = link;
  return true;
}

bool ForgetWifiConnection(CHexlaneApp& app, const char* address, int32_t link) {
  bool inTable = false;
  for (int32_t i = 0; i < app.m_nWifiCount; ++i) {
    if (app.m_aWifiAddr[i][0] && SameAddress(app.m_aWifiAddr[i], address)) {
      inTable = true;
      // A newer connection from the same address keeps its entry.
      if (app.m_ahWifiLink[i] == link) {
        std::memset(app.m_aWifiAddr[i], 0, kAddressLen);
        app.m_ahWifiLink[i] = 0;
      }
      break;
    }
  }
  // Not in the table: the connection never had a port (it was refused).
  return inTable;
}

namespace {
// Caller holds app.m_watchLock.
void StopLocked(CHexlaneApp& app) {
  WatchStop().Set();
  if (app.m_hAcceptThread) app.m_hAcceptThread->Join();
  if (app.m_hCloseThread) app.m_hCloseThread->Join();
  app.m_hAcceptThread.reset();
  app.m_hCloseThread.reset();
}
}  // namespace

bool StartWifiWatchers(CHexlaneApp& app) {
  std::lock_guard<std::mutex> lock(app.m_watchLock);
  StopLocked(app);
  WatchStop().Reset();
  AcceptEvent().Reset();
  CloseEvent().Reset();
  Transport().SetAcceptEvent(&AcceptEvent());
  Transport().SetAcceptCloseEvent(&CloseEvent());
  app.m_hAcceptThread = Thread::Start([&app] { AcceptWatcher(app); });
  app.m_hCloseThread = app.m_hAcceptThread ? Thread::Start([&app] { CloseWatcher(app); }) : nullptr;
  if (!app.m_hAcceptThread || !app.m_hCloseThread) {
    StopLocked(app);
    return false;
  }
  return true;
}

void StopWifiWatchers(CHexlaneApp& app) {
  std::lock_guard<std::mutex> lock(app.m_watchLock);
  StopLocked(app);
}

int32_t LookupWifiAddress(CHexlaneApp& app, const char* address, int32_t* link) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(app.m_portLock);
      for (int32_t i = app.m_nWifiCount - 1; i >= 0; --i) {
        if (app.m_aWifiAddr[i][0] && SameAddress(app.m_aWifiAddr[i], address)) {
          *link = app.m_ahWifiLink[i];
          return 0;
        }
      }
      if (app.m_nWifiCount != 0) return HX_ERR_ADDRESS_NOT_FOUND;
    }
    SleepMs(WaitMs(Wait::AddressRetry));  // nobody connected yet: give terminals a moment
  }
  return HX_ERR_ADDRESS_NOT_FOUND;
}

}  // namespace hx
