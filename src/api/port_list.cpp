// Opening, finding and closing ports. The port list and the WiFi table share
// m_portLock, which is never held while a command waits or a thread is joined.
#include <cstring>

#include "api/app.h"
#include "link/itransport.h"
#include "api/terminal_port.h"
#include "api/wifi_watchers.h"

std::shared_ptr<CTerminalPort> CHexlaneApp::FindPort(int32_t link) {
  std::lock_guard<std::mutex> lock(m_portLock);
  return m_portList.Find(link);
}

int32_t CHexlaneApp::OpenPort(int32_t kind, int32_t a, int32_t b, int32_t p1, int32_t p2, int32_t p3,
                              int32_t p4, int32_t p5, int32_t c) {
  hx::ITransport& t = hx::Transport();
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
    if (!hx::StartWifiWatchers(*this)) r = HX_ERR_THREAD;
  }
  if (r == 0) r = t.SetReadEvent(link, &port->ReadEvent());
  if (r != 0) {
    m_nLastResult = r;
    if (watchers) hx::StopWifiWatchers(*this);
    t.CloseLink(link);
    port->Detach();
    return 0;  // the port object goes with its last reference
  }
  std::lock_guard<std::mutex> lock(m_portLock);
  m_portList.push_back(std::move(port));
  return link;
}

namespace {
void ClearWifiTable(CHexlaneApp& app) {
  std::memset(app.m_aWifiAddr, 0, sizeof app.m_aWifiAddr);
  std::memset(app.m_ahWifiLink, 0, sizeof app.m_ahWifiLink);
  app.m_nWifiCount = 0;
}
}  // namespace

int32_t CHexlaneApp::ClosePort(int32_t link) {
  if (link == hx::kWifiListenerHandle) {
    // The listener takes its accepted connections with it. The watchers stop
    // first, so no connection becomes a port after the ports are collected.
    hx::StopWifiWatchers(*this);
    std::vector<std::shared_ptr<CTerminalPort>> accepted;
    {
      std::lock_guard<std::mutex> lock(m_portLock);
      accepted = m_portList.TakeIf([](const auto& p) { return p->IsAccepted(); });
    }
    for (auto& p : accepted) {
      hx::Transport().CloseLink(p->Handle());
      p->Detach();
    }
    accepted.clear();
    std::lock_guard<std::mutex> lock(m_portLock);
    ClearWifiTable(*this);
  }
  std::shared_ptr<CTerminalPort> port;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    port = m_portList.Remove(link);
  }
  if (!port) return HX_ERR_NO_PORT;
  const int32_t r = hx::Transport().CloseLink(link);
  port->Detach();
  return r;
}

void CHexlaneApp::CloseAllPort() {
  hx::Transport().CloseAllLink();
  // The watchers would otherwise outlive the listener they watch.
  hx::StopWifiWatchers(*this);
  std::vector<std::shared_ptr<CTerminalPort>> ports;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    ports = m_portList.TakeAll();
    ClearWifiTable(*this);
  }
  for (auto& p : ports) p->Detach();
}

int32_t CHexlaneApp::ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity) {
  std::lock_guard<std::mutex> lock(m_portLock);
  int32_t n = 0;
  for (int32_t i = 0; i < m_nWifiCount; ++i) {
    if (m_ahWifiLink[i] == 0) continue;
    if (n < capacity) {
      if (links) links[n] = m_ahWifiLink[i];
      if (addresses) std::memcpy(addresses + 20 * n, m_aWifiAddr[i], 20);
    }
    ++n;
  }
  return n;
}
