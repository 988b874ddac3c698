// The port list and its index by handle.
#include <algorithm>

#include "api/port_list.h"
#include "api/terminal_port.h"

namespace hx {

void CPortList::push_back(Port port) {
  // Read first, because the move below leaves port null.
  const int32_t link = port->Handle();
  m_ports.push_back(std::move(port));
  // List iterators stay valid while other elements come and go, so the index can keep them.
  m_index[link].push_back(std::prev(m_ports.end()));
}

CPortList::Port CPortList::Find(int32_t link) const {
  const auto it = m_index.find(link);
  // The vector has a front element, because Erase drops a handle's entry once its last port is
  // gone.
  return it == m_index.end() ? nullptr : *it->second.front();
}

CPortList::Iter CPortList::Erase(Iter it) {
  const auto at = m_index.find((*it)->Handle());
  if (at != m_index.end()) {
    auto& same = at->second;
    same.erase(std::find(same.begin(), same.end(), it));
    if (same.empty()) m_index.erase(at);
  }
  return m_ports.erase(it);
}

CPortList::Port CPortList::Remove(int32_t link) {
  const auto at = m_index.find(link);
  if (at == m_index.end()) return nullptr;
  const Iter it = at->second.front();
  // This copy keeps the port alive when Erase destroys its list node.
  Port port = *it;
  Erase(it);
  return port;
}

bool CPortList::Remove(const Port& port) {
  const auto at = m_index.find(port->Handle());
  if (at == m_index.end()) return false;
  for (const Iter it : at->second) {
    if (*it == port) {
      Erase(it);
      // Must leave the loop here: Erase has changed, or even freed, the vector being walked.
      return true;
    }
  }
  return false;
}

std::vector<CPortList::Port> CPortList::TakeAll() {
  std::vector<Port> all(m_ports.begin(), m_ports.end());
  m_ports.clear();
  m_index.clear();
  return all;
}

}  // namespace hx
