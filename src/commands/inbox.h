// CInbox: the port's ring of 100 slots for the messages that a terminal sends
// on its own, the window registered for them and the notification posted to
// it. The receiver hands it each complete message. Slot memory is taken at
// the first message and a slot holds what arrived, so an idle port costs little.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hexlane/hxwindow.h"
#include "protocol/sinks.h"

namespace hx {

constexpr int32_t kInboxSlots = 100;
constexpr uint32_t kInboxSlotSize = kMaxMessageBytes;
constexpr uint32_t kWmTerminalMessage = 0x8001;  // wParam = link handle, lParam = slot
// The data a slot can hold beside the record's 43-byte head.
constexpr uint32_t kInboxDataMax = kInboxSlotSize - 43;

class CInbox final : public IMessageSink {
 public:
  explicit CInbox(int32_t link) : m_hLink(link) {}
  CInbox(const CInbox&) = delete;
  CInbox& operator=(const CInbox&) = delete;

  // A complete message record: stored in the next slot (the ring overwrites
  // the oldest) and announced to the registered window. A record longer than
  // a slot keeps its first kInboxSlotSize bytes.
  void MessageArrived(const uint8_t* data, uint32_t length) override;

  // 2807 for a null window, 2808 while another is registered, else 0.
  int32_t Register(HXWND window);
  void UnRegister() { m_hMsgWnd.store(nullptr); }
  HXWND Window() const { return m_hMsgWnd.load(); }

  // Takes the message out of slot index (2807 outside 0..99, before anything
  // is read or written), or out of the most recent message's slot. *kind is
  // written even for an empty slot (2801). Outputs: text1 and text2 5 bytes,
  // text3 15, data at most 2958. A record whose data length exceeds what a
  // slot can hold gives 2806: the data is cut at 2957 bytes, the outputs are
  // written and the slot is emptied all the same.
  int32_t Take(int32_t index, int32_t* kind, char* text1, char* text2, char* text3, char* data);
  int32_t TakeLatest(int32_t* kind, char* text1, char* text2, char* text3, char* data);

  // The slot the next message goes to.
  int32_t NextSlot();
  // What a slot holds (empty when nothing), and the bytes held for all slots.
  std::vector<uint8_t> SlotBytes(int32_t slot);
  size_t HeldBytes();

 private:
  static constexpr int32_t kLatest = -1;
  int32_t TakeSlot(int32_t index, int32_t* kind, char* text1, char* text2, char* text3, char* data);

  const int32_t m_hLink;
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_aMsgSlot;  // kInboxSlots once the first message came
  int32_t m_nMsgNext = 0;
  std::atomic<HXWND> m_hMsgWnd{nullptr};
};

}  // namespace hx
