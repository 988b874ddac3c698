// Multi-packet reassembly on the receive thread: listings, incoming files,
// terminal messages, channel and broadcast data. Early packets wait, indexed
// by sequence number, until the gap before them closes. A file's packets go
// to the transfer sink in order, a complete message to the message sink.
#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "platform/clock.h"
#include "protocol/receiver.h"

namespace hx {

namespace {
bool IsPortAssembly(AsmKind k) { return k != AsmKind::Broadcast; }

// Appends to a buffer that grows with what arrived, in large steps so a long
// message is copied over few times, never beyond cap.
void Append(std::vector<uint8_t>& buf, const uint8_t* p, size_t n, uint64_t cap) {
  if (buf.size() + n > buf.capacity()) {
    const uint64_t want = std::max<uint64_t>({uint64_t{buf.capacity()} * 4, buf.size() + n, 16 * 1024});
    buf.reserve(static_cast<size_t>(std::max<uint64_t>(std::min(want, cap), buf.size() + n)));
  }
  buf.insert(buf.end(), p, p + n);
}

// Port assembly locks may be held here; the shared lock always comes second.
void SetLastChannelCommand(int32_t code) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  shared.lastChanCmd = code;
}
}  // namespace

OrderedAssembly& CReceiver::AssemblyOf(AsmKind kind) {
  switch (kind) {
    case AsmKind::File: return m_file;
    case AsmKind::Message: return m_msg;
    case AsmKind::Broadcast: return SharedReceive().bcast;
    default: return m_chan;
  }
}

void CReceiver::AssembleListing(const PacketHeader& h, const uint8_t* payload, uint32_t len) {
  if (h.sequence == 0 || len > kBlockSize) return;
  std::lock_guard<std::mutex> lock(m_replyLock);
  if (h.sequence == 1) {
    m_dwDataLen = 0;
    m_listParts.clear();
    m_bListActive = false;
    if (uint64_t{kBlockSize} * h.total + 1 > kMaxAssemblyBytes) return;
    m_bListActive = true;
    m_dwListTotal = h.total;
  }
  if (!m_bListActive || h.sequence > m_dwListTotal) return;
  m_listParts[h.sequence].assign(payload, payload + len);
  m_dwDataLen += len;
  if (h.sequence == h.total) SetEvent(Command(2).dataEvent);
}

std::vector<uint8_t> CReceiver::TakeListing() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  std::vector<uint8_t> listing;
  if (m_bListActive) {
    // Each packet at its block's place; a block that never came reads as zeros.
    const size_t n = std::min<size_t>(m_dwDataLen, size_t{kBlockSize} * m_dwListTotal);
    listing.assign(n, 0);
    for (const auto& [seq, part] : m_listParts) {
      const size_t at = size_t{seq - 1} * kBlockSize;
      if (at >= n) break;
      // A packet may carry nothing: its part has no storage to copy from.
      std::copy_n(part.begin(), std::min(part.size(), n - at), listing.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  m_bListActive = false;
  m_listParts.clear();
  return listing;
}

size_t CReceiver::ListingHeldBytes() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  size_t n = 0;
  for (const auto& [seq, part] : m_listParts) n += part.capacity() + 64;
  return n;
}

bool CReceiver::HoldsListing() {
  std::lock_guard<std::mutex> lock(m_replyLock);
  return m_bListActive;
}

void CReceiver::AssembleOrdered(const CommandRow& row, const PacketHeader& h, const uint8_t* packet,
                                uint32_t length) {
  const AsmKind kind = row.assembly;
  if (h.sequence == 0) return;
  if (kind != AsmKind::Message && length > kMaxAssemblyPacket) return;
  auto& shared = SharedReceive();
  std::unique_lock<std::mutex> lock(IsPortAssembly(kind) ? m_asmLock : shared.lock);
  OrderedAssembly& a = AssemblyOf(kind);
  const uint8_t* payload = packet + kHeaderSize;
  const uint32_t plen = length - static_cast<uint32_t>(kHeaderSize);
  const int32_t link = m_link.Handle();

  // Ends the assembly as if it had never started, with the failure's effects.
  auto fail = [&](int32_t result) {
    switch (kind) {
      case AsmKind::File:
        Transport().SetTransStatus(link, 1);
        a.Reset(true);
        m_dwFileDropTotal = h.total;
        m_link.SetResult(result);
        SetEvent(row.dataEvent);
        break;
      case AsmKind::Message:
        // Nothing waits for a terminal's message: the running command's result stays.
        a.Reset(true);
        SetLastChannelCommand(22);
        break;
      case AsmKind::Broadcast:
        shared.lastChanCmd = 176;
        a.Reset(true);
        shared.bcastResult = result;
        SetEvent(row.dataEvent);
        break;
      default:
        a.Reset(true);
        m_link.SetResult(result, ResultLane::Channel);
        SetLastChannelCommand(row.code);
        SetEvent(row.dataEvent);
        break;
    }
  };

  if (h.sequence == 1) {
    a.Reset(true);
    const uint64_t cap = uint64_t{kind == AsmKind::File ? kBlockSize + 17 : 1041} * h.total + 1;
    // An absurd total: nothing is allocated for it (a file is written as it comes).
    if (kind != AsmKind::File && cap > kMaxAssemblyBytes) return;
    a.active = true;
    a.total = h.total;
    a.pendingCap = cap;
    if (kind == AsmKind::Chan161 || kind == AsmKind::Chan163 || kind == AsmKind::Chan164) m_chanKind = kind;
    if (kind == AsmKind::File) {
      m_dwFileDropTotal = 0;
      if (m_pTransfer) m_pTransfer->FileBegun(h.total);
    }
  }

  if (kind == AsmKind::File && m_pTransfer && m_pTransfer->Cancelled()) {
    Transport().SetTransStatus(link, 1);
    m_link.SetResult(HX_ERR_CANCELLED);
    SetEvent(row.dataEvent);
    a.Reset(true);
    m_dwFileDropTotal = h.total;
    return;
  }
  if (!a.active) {
    // The rest of a file given up on is no lost first packet of the next.
    if (kind == AsmKind::File && m_dwFileDropTotal != 0 && h.total == m_dwFileDropTotal) return;
    fail(HX_ERR_STATE_LOST);
    return;
  }

  // Delivers one payload in order (sequence: its packet); false when it cannot be taken.
  auto deliver = [&](const uint8_t* p, uint32_t n, uint32_t sequence) -> bool {
    switch (kind) {
      case AsmKind::File: {
        const int32_t r = m_pTransfer ? m_pTransfer->FileData(p, n, sequence) : HX_ERR_FILE_NOT_OPENED;
        if (r != 0) {
          fail(r);
          return false;
        }
        return true;
      }
      case AsmKind::Message:
        if (uint64_t{a.dataLen} + n > kMaxMessageBytes) {
          fail(0);  // longer than an inbox slot: the message is dropped
          return false;
        }
        a.data.insert(a.data.end(), p, p + n);
        a.dataLen += n;
        return true;
      default:
        if (uint64_t{a.writePos} + n > a.pendingCap) {
          fail(HX_ERR_STATE_LOST);
          return false;
        }
        Append(a.data, p, n, a.pendingCap);
        a.writePos += n;
        a.dataLen += n;
        return true;
    }
  };

  if (h.sequence == a.seq + 1) {
    if (!deliver(payload, plen, h.sequence)) return;
    a.seq = h.sequence;
    ++a.recvCount;
    while (a.earlyCount) {
      const uint8_t* e = a.Early(a.seq + 1);
      // Only a packet of the same message: command, tag and total as the one in hand.
      if (!e || std::memcmp(e + 3, packet + 3, 9) != 0) break;
      const uint32_t elen = GetU16(e);
      // Taken out of the index first; its bytes stay put until the buffer is emptied.
      a.earlyAt.erase(a.seq + 1);
      --a.earlyCount;
      if (!deliver(e + kHeaderSize, elen - static_cast<uint32_t>(kHeaderSize), a.seq + 1)) return;
      ++a.seq;
    }
    if (!a.earlyCount) a.early.clear();  // all taken: the buffer is reused from its start
  } else if (h.sequence > a.seq + 1) {
    // Early: kept once, within the buffer size its total allows.
    if (h.sequence <= a.total && a.earlyAt.find(h.sequence) == a.earlyAt.end() &&
        uint64_t{a.early.size()} + length <= a.pendingCap) {
      a.earlyAt.emplace(h.sequence, a.early.size());
      Append(a.early, packet, length, a.pendingCap);
      ++a.earlyCount;
    }
    ++a.recvCount;
  }
  // A packet already taken in order again changes nothing.

  if (h.sequence == h.total && h.total == a.total) a.lastSeen = true;

  if (a.seq >= a.total) {
    // Complete, whichever packet closed the last gap.
    switch (kind) {
      case AsmKind::File:
        a.Reset(true);
        SetEvent(row.dataEvent);
        break;
      case AsmKind::Message: {
        std::vector<uint8_t> message = std::move(a.data);
        const uint32_t len = a.dataLen;
        a.Reset(true);
        lock.unlock();
        SetLastChannelCommand(22);
        if (m_pMessages) m_pMessages->MessageArrived(message.data(), len);
        return;
      }
      case AsmKind::Broadcast: {
        const uint32_t len = a.dataLen;
        std::vector<uint8_t> data = std::move(a.data);
        a.Reset(false);
        a.data = std::move(data);
        a.dataLen = len;
        shared.lastChanCmd = 176;
        if (shared.bcastGuardLink == link) shared.bcastGuardLink = 0;
        SetEvent(row.dataEvent);
        break;
      }
      default: {
        const uint32_t len = a.dataLen;
        std::vector<uint8_t> data = std::move(a.data);
        a.Reset(false);
        a.data = std::move(data);
        a.dataLen = len;
        lock.unlock();
        SetLastChannelCommand(row.code);
        SetEvent(row.dataEvent);
        return;
      }
    }
    return;
  }

  if (a.lastSeen) {
    // The last packet is here but a gap remains: the watchdog gives up on it
    // after too long without a packet.
    a.guarded = true;
    a.lastPacketMs = MonotonicMs();
    if (kind == AsmKind::Broadcast) {
      shared.bcastGuardLink = link;
      lock.unlock();
      std::lock_guard<std::mutex> pl(m_asmLock);
      m_bGuardsBcast = true;
      EnsureWatchdog();
    } else {
      EnsureWatchdog();
    }
  }
}

AssemblyView CReceiver::Assembly(AsmKind kind) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(IsPortAssembly(kind) ? m_asmLock : shared.lock);
  const OrderedAssembly& a = AssemblyOf(kind);
  AssemblyView v;
  v.active = a.active;
  v.guarded = a.guarded;
  v.holdsEarly = a.early.capacity() != 0;
  v.heldBytes = a.HeldBytes();
  v.earlyCount = a.earlyCount;
  v.dataLen = a.dataLen;
  v.data.assign(a.data.begin(), a.data.begin() + std::min<size_t>(a.dataLen, a.data.size()));
  return v;
}

void CReceiver::DropAssembly(AsmKind kind) {
  if (!IsPortAssembly(kind)) return;
  std::lock_guard<std::mutex> lock(m_asmLock);
  OrderedAssembly& a = AssemblyOf(kind);
  if (kind == AsmKind::File && a.active) m_dwFileDropTotal = a.total;
  a.Reset(true);
}

ChannelData CReceiver::TakeChannelData() {
  ChannelData d;
  {
    std::lock_guard<std::mutex> lock(m_asmLock);
    if (m_chan.active) return d;  // a newer message has begun: what woke the caller is gone
    d.present = !m_chan.data.empty();
    d.len = m_chan.dataLen;
    d.bytes = std::move(m_chan.data);
    m_chan.Reset(true);
  }
  SetLastChannelCommand(0);
  return d;
}

}  // namespace hx
