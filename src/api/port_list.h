// CPortList: the open ports in the order they were added, with an index by
// link handle so that finding a port costs the same with one port or 2000.
// Not locked itself: its owner guards it (CHexlaneApp::m_portLock).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hx {

class CTerminalPort;

class CPortList {
 public:
  using Port = std::shared_ptr<CTerminalPort>;

  bool empty() const { return m_ports.empty(); }
  size_t size() const { return m_ports.size(); }

  // Appends at the tail.
  void push_back(Port port);
  // The first port in list order with this handle, or null.
  Port Find(int32_t link) const;
  // Removes and returns the first port with this handle, or null.
  Port Remove(int32_t link);
  // Removes this very port; false when it is not in the list.
  bool Remove(const Port& port);
  // Removes every port for which take(port) is true, in list order.
  template <typename Pred>
  std::vector<Port> TakeIf(Pred take) {
    std::vector<Port> taken;
    for (auto it = m_ports.begin(); it != m_ports.end();) {
      if (take(*it)) {
        taken.push_back(*it);
        it = Erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
  // Removes all ports.
  std::vector<Port> TakeAll();

  // Iteration in list order.
  auto begin() const { return m_ports.cbegin(); }
  auto end() const { return m_ports.cend(); }

 private:
  using Iter = std::list<Port>::iterator;
  Iter Erase(Iter it);

  std::list<Port> m_ports;
  // Handle -> its ports in list order (one, unless a handle was reused).
  std::unordered_map<int32_t, std::vector<Iter>> m_index;
};

}  // namespace hx
