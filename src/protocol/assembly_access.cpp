// What the commands and the tests take out of the assemblies: a view of one,
// forgetting one given up on, and the port's assembled channel data.
#include <algorithm>

#include "protocol/asm_step.h"

namespace hx {

OrderedAssembly& CReceiver::AssemblyOf(AsmKind kind) {
  switch (kind) {
    case AsmKind::File:
      return m_file;
    case AsmKind::Message:
      return m_msg;
    case AsmKind::Broadcast:
      return SharedReceive().bcast;
    default:
      return m_chan;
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
  v.data.assign(a.data.begin(),
                a.data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(a.dataLen, a.data.size())));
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
    d.present = m_chan.complete;
    d.len = m_chan.dataLen;
    d.bytes = std::move(m_chan.data);
    m_chan.Reset(true);
  }
  SetLastChannelCommand(0);
  return d;
}

}  // namespace hx
