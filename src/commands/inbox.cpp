// The message inbox: storing complete records in the ring and taking them out
// once. The receive thread and the application's threads meet here under one
// lock; the notification is posted outside it.
#include "commands/inbox.h"

#include <algorithm>
#include <cstring>

#include "commands/message_record.h"
#include "hexlane/hexlane.h"
#include "platform/msgwindow.h"
#include "protocol/packet.h"

namespace hx {

// Keeps a terminal's messages in a ring until the application takes them. MessageArrived fills the
// next slot and posts its index to the registered window, which passes it to Take; TakeLatest
// needs no index. Without a window the message is still stored. One lock guards the slots and the
// next position, while the window is atomic and needs none.
void CInbox::MessageArrived(const uint8_t* record, uint32_t length) {
  length = std::min(length, kInboxSlotSize);
  int32_t slot;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_aMsgSlot.empty()) m_aMsgSlot.resize(kInboxSlots);
    slot = m_nMsgNext;
    m_aMsgSlot[slot].assign(record, record + length);
    m_nMsgNext = slot >= kInboxSlots - 1 ? 0 : slot + 1;
  }
  // The handle passes through uint32_t so that a negative one is not sign-extended in a 64-bit
  // wParam.
  if (HXWND w = m_hMsgWnd.load())
    PostMsg(w, kWmTerminalMessage, static_cast<uintptr_t>(static_cast<uint32_t>(m_hLink)), slot);
}

int32_t CInbox::Register(HXWND window) {
  if (!window) return HX_ERR_INVALID_ARG;
  HXWND expected = nullptr;
  // The exchange succeeds only from null, so registering the same window twice also gives 2808.
  return m_hMsgWnd.compare_exchange_strong(expected, window) ? 0 : HX_ERR_ALREADY_REGISTERED;
}

int32_t CInbox::Take(int32_t index, int32_t* kind, char* text1, char* text2, char* text3, char* data) {
  if (index < 0 || index >= kInboxSlots) return HX_ERR_INVALID_ARG;
  return TakeSlot(index, kind, text1, text2, text3, data);
}

int32_t CInbox::TakeLatest(int32_t* kind, char* text1, char* text2, char* text3, char* data) {
  return TakeSlot(kLatest, kind, text1, text2, text3, data);
}

int32_t CInbox::TakeSlot(int32_t index, int32_t* kind, char* text1, char* text2, char* text3, char* data) {
  if (!kind || !text1 || !text2 || !text3 || !data) return HX_ERR_INVALID_ARG;
  std::vector<uint8_t> rec;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The latest slot is the one before the next position, so 0 wraps back to 99. Once it is
    // taken, a second call finds it empty rather than moving to an older message.
    const int32_t k = index != kLatest ? index : (m_nMsgNext == 0 ? kInboxSlots - 1 : m_nMsgNext - 1);
    if (!m_aMsgSlot.empty()) {
      std::vector<uint8_t>& slot = m_aMsgSlot[k];
      *kind = slot.empty() ? 0 : slot[0];
      // A record counts as present only if the first byte of its first text is non-zero.
      if (slot.size() < 2 || slot[1] == 0) return HX_ERR_NO_DATA;  // empty: left as it is
      rec.swap(slot);                                              // taken out: delivered once
    } else {
      *kind = 0;
      return HX_ERR_NO_DATA;
    }
  }
  // Bytes past what the terminal sent read as the zeros of a cleared slot.
  rec.resize(std::max(rec.size(), kRecordHeadSize), 0);
  std::memcpy(text1, &rec[1], 4);
  text1[4] = '\0';
  std::memcpy(text2, &rec[13], 4);
  text2[4] = '\0';
  std::memcpy(text3, &rec[25], 14);
  text3[14] = '\0';
  const uint32_t n = GetU32(&rec[39]);
  const uint32_t copy = std::min(n, kInboxDataMax);
  // The stated length and the bytes received may differ: with n = 50 in a 63-byte record, 20 bytes
  // are copied and 30 zeros follow.
  const uint32_t held = static_cast<uint32_t>(rec.size() - kRecordHeadSize);
  std::memcpy(data, &rec[kRecordHeadSize], std::min(copy, held));
  if (copy > held) std::memset(data + held, 0, copy - held);
  data[copy] = '\0';
  return n > kInboxDataMax ? HX_ERR_BUFFER_TOO_SMALL : 0;
}

int32_t CInbox::NextSlot() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nMsgNext;
}

std::vector<uint8_t> CInbox::SlotBytes(int32_t slot) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (slot < 0 || slot >= kInboxSlots || m_aMsgSlot.empty()) return {};
  return m_aMsgSlot[slot];
}

size_t CInbox::HeldBytes() {
  std::lock_guard<std::mutex> lock(m_lock);
  size_t n = 0;
  // Capacity is counted, not size, since an emptied or shorter slot may still hold memory.
  for (const auto& s : m_aMsgSlot) n += s.capacity();
  return n + m_aMsgSlot.capacity() * sizeof(std::vector<uint8_t>);
}

}  // namespace hx
