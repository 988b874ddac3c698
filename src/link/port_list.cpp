// Opening, finding and closing ports.
#include <cstring>

#include "api/app.h"
#include "link/itransport.h"
#include "link/terminal_port.h"

// Keeps the list of ports as shared pointers under m_portLock, so a port that FindPort handed out
// lives on after ClosePort or CloseAllPort has taken it off the list. The same lock covers the
// WiFi tables that ListWifiTerminals reads. The transport is called without that lock held.
CTerminalPort::CTerminalPort(int32_t kind, int32_t link) : m_nPortKind(kind), m_hLink(link) {}
CTerminalPort::~CTerminalPort() = default;

std::shared_ptr<CTerminalPort> CHexlaneApp::FindPort(int32_t link) {
  std::lock_guard<std::mutex> lock(m_portLock);
  for (const auto& p : m_portList)
    if (p->m_hLink == link) return p;
  return nullptr;
}

int32_t CHexlaneApp::OpenPort(int32_t kind, int32_t a, int32_t b, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t c) {
  const int32_t link = hx::Transport().OpenLink(kind, a, b, c);
  if (link == 0) {
    m_nLastResult = hx::Transport().GetLinkErr();
    return 0;
  }
  // Ports with receive threads are not built yet.
  hx::Transport().CloseLink(link);
  m_nLastResult = HX_ERR_THREAD;
  return 0;
}

int32_t CHexlaneApp::ClosePort(int32_t link) {
  std::shared_ptr<CTerminalPort> port;
  {
    std::lock_guard<std::mutex> lock(m_portLock);
    for (auto it = m_portList.begin(); it != m_portList.end(); ++it) {
      if ((*it)->m_hLink == link) {
        // Holding a reference here keeps the erase from destroying the port under m_portLock; this
        // one is dropped on return, after the link has closed.
        port = *it;
        m_portList.erase(it);
        break;
      }
    }
  }
  if (!port) return HX_ERR_NO_PORT;
  return hx::Transport().CloseLink(link);
}

void CHexlaneApp::CloseAllPort() {
  hx::Transport().CloseAllLink();
  std::lock_guard<std::mutex> lock(m_portLock);
  m_portList.clear();
  std::memset(m_aWifiAddr, 0, sizeof m_aWifiAddr);
  std::memset(m_ahWifiLink, 0, sizeof m_ahWifiLink);
  m_nWifiCount = 0;
}

int32_t CHexlaneApp::ListWifiTerminals(int32_t* links, char* addresses, int32_t capacity) {
  std::lock_guard<std::mutex> lock(m_portLock);
  int32_t n = 0;
  for (int32_t i = 0; i < m_nWifiCount; ++i) {
    if (m_ahWifiLink[i] == 0) continue;
    // Entries past capacity are still counted, so the result can exceed what was written: links 5,
    // 0, 7 with capacity 1 store 5 and return 2.
    if (n < capacity) {
      if (links) links[n] = m_ahWifiLink[i];
      if (addresses) std::memcpy(addresses + 20 * n, m_aWifiAddr[i], 20);
    }
    ++n;
  }
  return n;
}
