// Ordered reassembly on the receive thread: incoming files, terminal
// messages, channel and broadcast data. A first packet (re)starts its
// assembly; a packet in order is delivered with the early ones that follow
// it; a packet ahead of a gap waits, indexed by sequence number. What ends an
// assembly (complete, failed, cancelled) is in assembly_ends.cpp.
#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "protocol/asm_step.h"

namespace hx {

namespace {
// Appends to a buffer that grows with what arrived, in large steps so a long
// message is copied over few times, never beyond cap.
void Append(std::vector<uint8_t>& buf, const uint8_t* p, size_t n, uint64_t cap) {
  if (buf.size() + n > buf.capacity()) {
    const uint64_t want = std::max<uint64_t>({uint64_t{buf.capacity()} * 4, buf.size() + n, uint64_t{16} * 1024});
    buf.reserve(static_cast<size_t>(std::max<uint64_t>(std::min(want, cap), buf.size() + n)));
  }
  buf.insert(buf.end(), p, p + n);
}

bool IsChannelKind(AsmKind k) { return k == AsmKind::Chan161 || k == AsmKind::Chan163 || k == AsmKind::Chan164; }
}  // namespace

Drop CReceiver::AssembleOrdered(const CommandRow& row, const PacketHeader& h, const uint8_t* packet, uint32_t length) {
  const AsmKind kind = row.assembly;
  if (kind == AsmKind::File) ++m_qwFileArrivals;
  if (h.sequence == 0) return Drop::SequenceZero;
  if (kind != AsmKind::Message && length > kMaxAssemblyPacket) return Drop::TooLong;
  // A file packet while no upload runs is a late one of an upload that has
  // ended: whatever runs on the port now must not see it as its result.
  if (kind == AsmKind::File && (!m_pTransfer || !m_pTransfer->HasLocalFile())) return Drop::NoUpload;

  std::unique_lock<std::mutex> lock(IsPortAssembly(kind) ? m_asmLock : SharedReceive().lock);
  AsmStep s{row, h, packet, length, kind, AssemblyOf(kind), lock, false, {}};
  const Drop d = TakeOrdered(s);
  if (lock.owns_lock()) lock.unlock();
  for (const auto& [why, bytes] : s.alsoDropped)
    TraceDrop(m_link.Handle(), why, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return d;
}

Drop CReceiver::TakeOrdered(AsmStep& s) {
  const PacketHeader& h = s.h;
  if (h.sequence == 1 && !BeginAssembly(s)) return Drop::TooMany;
  if (s.kind == AsmKind::File && m_pTransfer->Cancelled()) {
    EndCancelled(s);
    return Drop::Cancelled;
  }
  if (!s.a.active) {
    // The rest of a file given up on is no lost first packet of the next.
    if (s.kind == AsmKind::File && m_dwFileDropTotal != 0 && h.total == m_dwFileDropTotal) return Drop::GivenUp;
    EndFailed(s, HX_ERR_STATE_LOST, Drop::NoFirst);
    return Drop::NoFirst;
  }
  const uint32_t next = s.a.seq + 1;
  const Drop d = h.sequence == next ? TakeInOrder(s) : h.sequence > next ? KeepEarly(s) : Drop::Duplicate;
  if (s.ended) return d;
  if (h.sequence == h.total && h.total == s.a.total) s.a.lastSeen = true;
  if (s.a.seq >= s.a.total)
    EndComplete(s);  // whichever packet closed the last gap
  else if (s.a.lastSeen)
    GuardGap(s);
  return d;
}

// False when the total announces more than may be held: nothing is started.
bool CReceiver::BeginAssembly(AsmStep& s) {
  OrderedAssembly& a = s.a;
  s.DiscardEarly(Drop::Restarted);
  a.Reset(true);
  const uint64_t cap = uint64_t{s.kind == AsmKind::File ? kBlockSize + 17 : 1041} * s.h.total + 1;
  // A file is written as it comes: only its early packets are held.
  if (s.kind != AsmKind::File && cap > kMaxAssemblyBytes) return false;
  a.active = true;
  a.total = s.h.total;
  a.pendingCap = cap;
  if (IsChannelKind(s.kind)) m_chanKind = s.kind;
  if (s.kind == AsmKind::File) {
    m_dwFileDropTotal = 0;
    m_pTransfer->FileBegun(s.h.total);
  }
  return true;
}

Drop CReceiver::TakeInOrder(AsmStep& s) {
  OrderedAssembly& a = s.a;
  const Drop d = Deliver(s, s.Payload(), s.PayloadLen(), s.h.sequence);
  if (s.ended) return d;
  a.seq = s.h.sequence;
  ++a.recvCount;
  while (a.earlyCount) {
    const uint8_t* e = a.Early(a.seq + 1);
    // Only a packet of the same message: command, tag and total as the one in hand.
    if (!e || std::memcmp(e + 3, s.packet + 3, 9) != 0) break;
    const uint32_t elen = GetU16(e);
    // Taken out of the index first; its bytes stay put until the buffer is emptied.
    a.earlyAt.erase(a.seq + 1);
    --a.earlyCount;
    const Drop de = Deliver(s, e + kHeaderSize, elen - static_cast<uint32_t>(kHeaderSize), a.seq + 1);
    if (de != Drop::None) s.AlsoDropped(de, e, elen);
    if (s.ended) return d;  // the packet in hand was taken; an early one ended the assembly
    ++a.seq;
  }
  if (!a.earlyCount) a.early.clear();  // all taken: the buffer is reused from its start
  return d;
}

// Kept whole and once, within the buffer its total allows.
Drop CReceiver::KeepEarly(AsmStep& s) {
  OrderedAssembly& a = s.a;
  ++a.recvCount;
  if (s.h.sequence > a.total) return Drop::BeyondTotal;
  if (a.earlyAt.find(s.h.sequence) != a.earlyAt.end()) return Drop::Duplicate;
  if (uint64_t{a.early.size()} + s.length > a.pendingCap) return Drop::OverTotal;
  a.earlyAt.emplace(s.h.sequence, a.early.size());
  Append(a.early, s.packet, s.length, a.pendingCap);
  ++a.earlyCount;
  return Drop::None;
}

// One payload in order to its target; a target that cannot take it ends the assembly.
Drop CReceiver::Deliver(AsmStep& s, const uint8_t* p, uint32_t n, uint32_t sequence) {
  OrderedAssembly& a = s.a;
  switch (s.kind) {
    case AsmKind::File: {
      const int32_t r = m_pTransfer->FileData(p, n, sequence);
      if (r == 0) return Drop::None;
      if (r == kNoLocalFile) {
        s.DiscardEarly(Drop::NoUpload);
        m_dwFileDropTotal = a.total;
        a.Reset(true);  // the upload closed its file meanwhile
        s.ended = true;
        return Drop::NoUpload;
      }
      EndFailed(s, r, Drop::WriteFailed);
      return Drop::WriteFailed;
    }
    case AsmKind::Message: {
      // What goes past an inbox slot is cut; the record's own length tells
      // the reader that its data did not fit.
      const uint32_t keep = std::min(n, kMaxMessageBytes - a.dataLen);
      a.data.insert(a.data.end(), p, p + keep);
      a.dataLen += keep;
      return keep < n ? Drop::PastSlot : Drop::None;
    }
    default:
      if (uint64_t{a.writePos} + n > a.pendingCap) {
        EndFailed(s, HX_ERR_STATE_LOST, Drop::OverTotal);
        return Drop::OverTotal;
      }
      Append(a.data, p, n, a.pendingCap);
      a.writePos += n;
      a.dataLen += n;
      return Drop::None;
  }
}

}  // namespace hx
