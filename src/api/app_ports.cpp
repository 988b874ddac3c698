// The application object's ports: opening, finding and closing them, and the
// WiFi watchers' steps. The port list and the WiFi table share m_portLock,
// which is never held while a command waits or a thread is joined.
#include "api/app.h"
#include "api/terminal_port.h"
#include "link/itransport.h"
#include "link/refusals.h"
#include "platform/clock.h"
#include "protocol/timing.h"

namespace hx {

void CHexlaneApp::UseInstallDir(const std::string& dir) {
  m_strInstallDir = dir;
  m_db.m_strPath = dir + kDatabaseFileName;
}

std::shared_ptr<CTerminalPort> CHexlaneApp::FindPort(int32_t link) {
  std::lock_guard<std::mutex> lock(m_portLock);
  return m_portList.Find(link);
}

int32_t CHexlaneApp::OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                              int32_t p5, int32_t c) {
  ITransport& t = Transport();
  const int32_t link = t.OpenLink(kind, a, b, c);
  if (link == 0) {
    m_nLastResult = t.GetLinkErr();
    return 0;
  }
  auto port = std::make_shared<CTerminalPort>(kind, link);
  bool watchers = false;
  int32_t r = port->Start() ? 0 : HX_ERR_THREAD;
  if (r == 0 && (kind == HX_PORT_SERIAL || kind == HX_PORT_SERIAL_ALT)) r = t.SetPortParam(link, p1, p2, p3, p4, p5);
  if (r == 0 && kind == HX_PORT_WIFI) {
    watchers = true;
    if (!m_watchers.Start(*this)) r = HX_ERR_THREAD;
  }
  if (r == 0) r = t.SetReadEvent(link, &port->ReadEvent());
  if (r != 0) {
    m_nLastResult = r;
    if (watchers) m_watchers.Stop();
    t.CloseLink(link);
    port->Detach();
    return 0;  // the port object goes with its last reference
  }
  std::lock_guard<std::mutex> lock(m_portLock);
  m_portList.push_back(std::move(port));
  return link;
}

int32_t CHexlaneApp::ClosePort(int32_t link) {
  if (link == kWifiListenerHandle) {
    // The listener takes its accepted connections with it. The watchers stop
    // first, so no connection becomes a port after the ports are collected.
    m_watchers.Stop();
    std::vector<std::shared_ptr<CTerminalPort>> accepted;
    {
      std::lock_guard<std::mutex> lock(m_portLock);
      accepted = m_portList.TakeIf([](const auto& p) { return p->IsAccepted(); });
    }
    for (auto& p : accepted) {
      Transport().CloseLink(p->Handle());
      p->Detach();
    }
    accepted.clear();
    std::lock_guard<std::mutex> lock(m_portLock);
    m_wifiTable.Clear();
  }
  std::shared_ptr<CTerminalPort> port;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    port = m_portList.Remove(link);
  }
  if (!port) return HX_ERR_NO_PORT;
  const int32_t r = Transport().CloseLink(link);
  port->Detach();
  return r;
}

void CHexlaneApp::CloseAllPort() {
  Transport().CloseAllLink();
  // The watchers would otherwise outlive the listener they watch.
  m_watchers.Stop();
  std::vector<std::shared_ptr<CTerminalPort>> ports;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    ports = m_portList.TakeAll();
    m_wifiTable.Clear();
  }
  for (auto& p : ports) p->Detach();
}

int32_t CHexlaneApp::ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity) {
  std::lock_guard<std::mutex> lock(m_portLock);
  return m_wifiTable.List(links, addresses, capacity);
}

std::vector<std::shared_ptr<CTerminalPort>> CHexlaneApp::AcceptedPorts() {
  std::vector<std::shared_ptr<CTerminalPort>> accepted;
  std::lock_guard<std::mutex> lock(m_portLock);
  for (const auto& p : m_portList)
    if (p->IsAccepted()) accepted.push_back(p);
  return accepted;
}

bool CHexlaneApp::AdoptAcceptedPort(const std::shared_ptr<CTerminalPort>& port, const char* address) {
  const int32_t link = port->Handle();
  // One locked step from list to table, so the close watcher never sees the
  // port without its entry; SetReadEvent does not call back into us.
  std::lock_guard<std::mutex> lock(m_portLock);
  m_portList.push_back(port);
  // A connection no port can serve, or that the table has no room for (it
  // could never be found by its address), is closed rather than left open
  // unheard or half served.
  bool refused = Transport().SetReadEvent(link, &port->ReadEvent()) != 0;
  if (!refused && !m_wifiTable.Record(address, link)) {
    RecordRefusal(HX_ERR_TABLE_FULL);
    refused = true;
  }
  if (refused) {
    m_portList.Remove(port);
    Transport().CloseLink(link);
    port->Detach();
  }
  return !refused;
}

std::shared_ptr<CTerminalPort> CHexlaneApp::TakeClosedConnection(const char* address, int32_t link) {
  std::lock_guard<std::mutex> lock(m_portLock);
  // Not in the table: the connection never had a port (it was refused).
  if (!m_wifiTable.Forget(address, link)) return nullptr;
  return m_portList.Remove(link);
}

int32_t CHexlaneApp::LookupWifiAddress(const char* address, int32_t* link) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(m_portLock);
      if (const int32_t found = m_wifiTable.Lookup(address)) {
        *link = found;
        return 0;
      }
      if (m_wifiTable.Used() != 0) return HX_ERR_ADDRESS_NOT_FOUND;
    }
    SleepMs(WaitMs(Wait::AddressRetry));  // nobody connected yet: give terminals a moment
  }
  return HX_ERR_ADDRESS_NOT_FOUND;
}

}  // namespace hx
