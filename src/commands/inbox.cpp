// The inbox ring: a complete message takes the next slot whole (the rest of
// the slot is cleared), then the ring moves on and the window is told.
#include "commands/inbox.h"

#include <algorithm>
#include <cstring>

#include "platform/msgwindow.h"

namespace hx {

void CInbox::MessageArrived(const uint8_t* data, uint32_t length) {
  int32_t slot;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_aMsgSlot) m_aMsgSlot = std::make_unique<Slot[]>(kInboxSlots);
    slot = m_nMsgNext;
    const uint32_t n = std::min(length, kInboxSlotSize);
    if (n) std::memcpy(m_aMsgSlot[slot], data, n);
    std::memset(m_aMsgSlot[slot] + n, 0, kInboxSlotSize - n);
    m_adwMsgLen[slot] = n;
    m_nMsgNext = slot >= kInboxSlots - 1 ? 0 : slot + 1;
  }
  if (HXWND w = m_hMsgWnd.load()) PostMsg(w, kWmTerminalMessage, static_cast<uintptr_t>(m_hLink), slot);
}

int32_t CInbox::NextSlot() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nMsgNext;
}

uint32_t CInbox::SlotLength(int32_t slot) {
  std::lock_guard<std::mutex> lock(m_lock);
  return slot >= 0 && slot < kInboxSlots ? m_adwMsgLen[slot] : 0;
}

uint32_t CInbox::CopySlot(int32_t slot, uint8_t* out) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (slot < 0 || slot >= kInboxSlots || !m_aMsgSlot) return 0;
  std::memcpy(out, m_aMsgSlot[slot], kInboxSlotSize);
  return m_adwMsgLen[slot];
}

}  // namespace hx
