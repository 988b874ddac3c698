// Multi-packet reassembly on the receive thread: listings, incoming files,
// terminal messages, channel and broadcast data. Early packets wait, indexed
// by sequence number, until the gap before them closes.
#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/terminal_port.h"
#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "transfer/progress_table.h"

namespace {
constexpr uint32_t kWmTerminalMessage = 0x8001;

bool IsPortAssembly(hx::AsmKind k) { return k != hx::AsmKind::Broadcast; }

int ChannelIndex(hx::AsmKind k) {
  return k == hx::AsmKind::Chan161 ? 1 : k == hx::AsmKind::Chan163 ? 3 : 4;
}

int32_t ChannelCommand(hx::AsmKind k) { return 160 + ChannelIndex(k); }

// Port assembly locks may be held here; the shared lock always comes second.
void SetLastChannelCommand(int32_t code) {
  auto& shared = hx::SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  shared.lastChanCmd = code;
}
}  // namespace

void CTerminalPort::AssembleListing(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len) {
  if (h.sequence == 0 || len > hx::kBlockSize) return;
  std::lock_guard<std::mutex> lock(m_replyLock);
  if (h.sequence == 1) {
    m_dwDataLen = 0;
    m_pListBuf.reset();
    if (uint64_t{hx::kBlockSize} * h.total + 1 > hx::kMaxAssemblyBytes) return;
    m_pListBuf = std::make_unique<std::vector<uint8_t>>(hx::kBlockSize * h.total + 1, 0);
  }
  if (!m_pListBuf || h.sequence > m_pListBuf->size() / hx::kBlockSize) return;
  std::memcpy(m_pListBuf->data() + (h.sequence - 1) * hx::kBlockSize, payload, len);
  m_dwDataLen += len;
  if (h.sequence == h.total) m_ahCmdEvent[1].Set();
}

void CTerminalPort::AssembleOrdered(hx::AsmKind kind, const hx::PacketHeader& h,
                                    const uint8_t* packet, uint32_t length) {
  if (h.sequence == 0) return;
  if (kind != hx::AsmKind::Message && length > hx::kMaxAssemblyPacket) return;
  auto& shared = hx::SharedReceive();
  std::unique_lock<std::mutex> lock(IsPortAssembly(kind) ? m_asmLock : shared.lock);
  hx::OrderedAssembly& a = kind == hx::AsmKind::File      ? m_file
                           : kind == hx::AsmKind::Message ? m_msg
                           : kind == hx::AsmKind::Broadcast ? shared.bcast
                                                            : m_chan;
  const uint8_t* payload = packet + hx::kHeaderSize;
  const uint32_t plen = length - static_cast<uint32_t>(hx::kHeaderSize);
  const int32_t slotIndex = m_nProgressSlot;
  hx::ProgressSlot* progress = ShowsProgress() ? &hx::ProgressTable[slotIndex] : nullptr;

  // Ends the assembly as if it had never started, with the failure's effects.
  auto fail = [&](int32_t result) {
    switch (kind) {
      case hx::AsmKind::File:
        hx::Transport().SetTransStatus(m_hLink, 1);
        a.Reset(true);
        m_nResult = result;
        m_ahCmdEvent[7].Set();
        break;
      case hx::AsmKind::Message:
        // Nothing waits for a terminal's message: the running command's result stays.
        m_adwMsgLen[m_nMsgNext] = 0;
        a.Reset(true);
        SetLastChannelCommand(22);
        break;
      case hx::AsmKind::Broadcast:
        shared.lastChanCmd = 176;
        a.Reset(true);
        m_nResult = result;
        hx::BcastDataEvent().Set();
        break;
      default:
        a.Reset(true);
        m_nResult = result;
        SetLastChannelCommand(ChannelCommand(kind));
        m_ahChanData[ChannelIndex(kind)].Set();
        break;
    }
  };

  if (h.sequence == 1) {
    a.Reset(true);
    const uint64_t cap = uint64_t{kind == hx::AsmKind::File ? hx::kBlockSize + 17 : 1041} * h.total + 1;
    if (cap > hx::kMaxAssemblyBytes) return;  // an absurd total: nothing is allocated for it
    a.active = true;
    a.total = h.total;
    a.pendingCap = static_cast<uint32_t>(cap);
    a.earlyAt.assign(size_t{h.total} + 1, hx::OrderedAssembly::kNone);
    if (kind == hx::AsmKind::Broadcast || (kind != hx::AsmKind::File && kind != hx::AsmKind::Message))
      a.data.assign(cap, 0);
    if (kind == hx::AsmKind::Chan161 || kind == hx::AsmKind::Chan163 || kind == hx::AsmKind::Chan164)
      m_chanKind = kind;
    if (kind == hx::AsmKind::Message) {
      m_adwMsgLen[m_nMsgNext] = 0;
      std::memset(m_aMsgSlot[m_nMsgNext], 0, kInboxSlotSize);
    }
    if (kind == hx::AsmKind::File && progress) {
      progress->m_nTotalBlocks = h.total;
      progress->m_nDoneBlocks = 0;
    }
  }

  if (kind == hx::AsmKind::File && m_bProgress && slotIndex >= 0 && slotIndex < hx::kProgressSlots &&
      hx::ProgressTable[slotIndex].m_bCancel) {
    hx::Transport().SetTransStatus(m_hLink, 1);
    m_nResult = HX_ERR_CANCELLED;
    m_ahCmdEvent[7].Set();
    a.Reset(true);
    return;
  }
  if (!a.active) {
    fail(HX_ERR_STATE_LOST);
    return;
  }

  // Delivers one payload in order; false when it cannot be taken.
  auto deliver = [&](const uint8_t* p, uint32_t n) -> bool {
    switch (kind) {
      case hx::AsmKind::File:
        if (n && std::fwrite(p, 1, n, m_fileRecv.get()) != n) {
          fail(HX_ERR_FILE_NOT_OPENED);
          return false;
        }
        if (progress) {
          progress->m_nDoneBlocks = a.seq + 1;
          hx::RefreshProgress(slotIndex);
        }
        return true;
      case hx::AsmKind::Message: {
        uint32_t& used = m_adwMsgLen[m_nMsgNext];
        if (uint64_t{used} + n > kInboxSlotSize) {
          fail(0);  // longer than its slot: the message is dropped
          return false;
        }
        std::memcpy(m_aMsgSlot[m_nMsgNext] + used, p, n);
        used += n;
        return true;
      }
      default:
        if (uint64_t{a.writePos} + n > a.data.size()) {
          fail(HX_ERR_STATE_LOST);
          return false;
        }
        std::memcpy(a.data.data() + a.writePos, p, n);
        a.writePos += n;
        a.dataLen += n;
        return true;
    }
  };

  if (h.sequence == a.seq + 1) {
    if (kind == hx::AsmKind::File && !m_fileRecv) {
      hx::Transport().SetTransStatus(m_hLink, 1);
      m_nResult = HX_ERR_FILE_NOT_OPENED;
      m_ahCmdEvent[7].Set();
      a.Reset(true);
      return;
    }
    if (!deliver(payload, plen)) return;
    a.seq = h.sequence;
    ++a.recvCount;
    while (a.earlyCount) {
      const uint8_t* e = a.Early(a.seq + 1);
      // Only a packet of the same message: command, tag and total as the one in hand.
      if (!e || std::memcmp(e + 3, packet + 3, 9) != 0) break;
      const uint32_t elen = hx::GetU16(e);
      a.earlyAt[a.seq + 1] = hx::OrderedAssembly::kNone;
      --a.earlyCount;
      if (!deliver(e + hx::kHeaderSize, elen - static_cast<uint32_t>(hx::kHeaderSize))) return;
      ++a.seq;
    }
    if (!a.earlyCount) a.pendingLen = 0;  // all taken: the buffer is reused from its start
  } else if (h.sequence > a.seq + 1) {
    // Early: kept once, within the buffer size its total allows.
    if (h.sequence < a.earlyAt.size() && a.earlyAt[h.sequence] == hx::OrderedAssembly::kNone &&
        uint64_t{a.pendingLen} + length <= a.pendingCap) {
      if (!a.early) a.early.reset(new uint8_t[a.pendingCap]);
      std::memcpy(a.early.get() + a.pendingLen, packet, length);
      a.earlyAt[h.sequence] = a.pendingLen;
      a.pendingLen += length;
      ++a.earlyCount;
    }
    ++a.recvCount;
  }
  // A packet already taken in order again changes nothing.

  if (h.sequence == h.total && h.total == a.total) a.lastSeen = true;

  if (a.seq >= a.total) {
    // Complete, whichever packet closed the last gap.
    switch (kind) {
      case hx::AsmKind::File:
        a.Reset(true);
        m_ahCmdEvent[7].Set();
        break;
      case hx::AsmKind::Message: {
        a.Reset(true);
        const int32_t slot = m_nMsgNext;
        m_adwMsgLen[slot] = 0;
        m_nMsgNext = slot >= kInboxSlots - 1 ? 0 : slot + 1;
        lock.unlock();
        SetLastChannelCommand(22);
        if (HXWND w = m_hMsgWnd.load()) hx::PostMsg(w, kWmTerminalMessage, static_cast<uintptr_t>(m_hLink), slot);
        return;
      }
      case hx::AsmKind::Broadcast: {
        const uint32_t len = a.dataLen;
        std::vector<uint8_t> data = std::move(a.data);
        a.Reset(false);
        a.data = std::move(data);
        a.dataLen = len;
        shared.lastChanCmd = 176;
        if (shared.bcastGuardLink == m_hLink) shared.bcastGuardLink = 0;
        hx::BcastDataEvent().Set();
        break;
      }
      default: {
        const uint32_t len = a.dataLen;
        std::vector<uint8_t> data = std::move(a.data);
        a.Reset(false);
        a.data = std::move(data);
        a.dataLen = len;
        lock.unlock();
        SetLastChannelCommand(ChannelCommand(kind));
        m_ahChanData[ChannelIndex(kind)].Set();
        return;
      }
    }
    return;
  }

  if (a.lastSeen) {
    // The last packet is here but a gap remains: the watchdog gives up on it
    // after too long without a packet.
    a.guarded = true;
    a.lastPacketMs = hx::MonotonicMs();
    if (kind == hx::AsmKind::Broadcast) {
      shared.bcastGuardLink = m_hLink;
      lock.unlock();
      std::lock_guard<std::mutex> pl(m_asmLock);
      m_bGuardsBcast = true;
      EnsureWatchdog();
    } else {
      if (kind == hx::AsmKind::Message) m_nMsgCur = m_nMsgNext;
      EnsureWatchdog();
    }
  }
}
