// The port's one-operation-at-a-time claim, held by a command transaction or
// a transfer from its busy test to its end and let go on every return path.
#pragma once

#include <cstdint>

#include "hexlane/hexlane.h"
#include "link/link_state.h"

namespace hx {

class CPortClaim {
 public:
  explicit CPortClaim(CLinkState& link) : m_link(link) {}
  ~CPortClaim() { Release(); }
  CPortClaim(const CPortClaim&) = delete;
  CPortClaim& operator=(const CPortClaim&) = delete;

  // The busy test and set as one step: 0, or 2810 while another operation
  // holds the port.
  int32_t Claim() {
    if (!m_bOwned && !m_link.TryClaim()) return HX_ERR_BUSY;
    m_bOwned = true;
    return 0;
  }
  bool Owned() const { return m_bOwned; }
  // Before the end of the scope, for work that must not hold the port (a
  // transfer's dialog closing).
  void Release() {
    if (m_bOwned) m_link.Release();
    m_bOwned = false;
  }

 private:
  CLinkState& m_link;
  bool m_bOwned = false;
};

}  // namespace hx
