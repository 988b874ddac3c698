// CInbox: the messages a terminal sends on its own, one per slot in a ring of
// 100, and the window registered to hear of them. The receiver hands it each
// complete message; the slots are made when the first message arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hexlane/hxwindow.h"
#include "protocol/sinks.h"

namespace hx {

constexpr int32_t kInboxSlots = 100;
constexpr uint32_t kInboxSlotSize = kMaxMessageBytes;
constexpr uint32_t kWmTerminalMessage = 0x8001;  // wParam = link handle, lParam = slot

class CInbox final : public IMessageSink {
 public:
  explicit CInbox(int32_t link) : m_hLink(link) {}

  // Stores the message in the next slot and notifies the registered window.
  void MessageArrived(const uint8_t* data, uint32_t length) override;

  HXWND Window() const { return m_hMsgWnd.load(); }
  void SetWindow(HXWND window) { m_hMsgWnd = window; }

  // The slot the next message goes to.
  int32_t NextSlot();
  // Bytes held in a slot (0 when empty or out of range).
  uint32_t SlotLength(int32_t slot);
  // Copies a slot's bytes to out (kInboxSlotSize bytes); its length, or 0.
  uint32_t CopySlot(int32_t slot, uint8_t* out);

 private:
  using Slot = uint8_t[kInboxSlotSize];
  const int32_t m_hLink;
  std::mutex m_lock;
  std::unique_ptr<Slot[]> m_aMsgSlot;
  uint32_t m_adwMsgLen[kInboxSlots] = {};
  int32_t m_nMsgNext = 0;
  std::atomic<HXWND> m_hMsgWnd{nullptr};
};

}  // namespace hx
