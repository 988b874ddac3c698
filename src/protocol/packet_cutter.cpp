// One read of the receive side: a link error the transport reports, or the
// bytes it holds, cut into packets by their length field and handled in
// arrival order. The receive thread calls it after each wake; a driven
// receiver's harness calls Pump on its own thread.
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/packet_trace.h"
#include "protocol/channel_state.h"
#include "protocol/receiver.h"

namespace hx {

uint32_t CReceiver::MaxRead() const {
  const int32_t kind = m_link.Kind();
  return (kind == HX_PORT_WIFI || kind == HX_PORT_USB) ? kMaxPacketSmall : kMaxPacketLarge;
}

int32_t CReceiver::ReadOnce(std::vector<uint8_t>& buf, uint32_t& kept, uint32_t maxRead) {
  ITransport& t = Transport();
  const int32_t link = m_link.Handle();
  int32_t code = 0;
  if (const int32_t err = t.GetCommunErrStat(link, &code)) {
    // The transport drops its read buffer and resets the read event before
    // the waiters are woken, so bytes that arrive once they run again (the
    // answer to a next command) are kept and wake the reader.
    t.ResetReadEvent(link);
    if (kept) TraceDrop(link, Drop::Partial, buf.data(), kept);
    LinkError(err, code);
    kept = 0;
    return -1;
  }
  // The library-wide sender address is that of the last read: a read that
  // brings none (serial, USB) leaves it empty.
  char sender[kAddressLen] = {};
  int32_t n = t.ReadPacket(link, buf.data() + kept, static_cast<int32_t>(maxRead), sender);
  if (n < 0 || static_cast<uint32_t>(n) > maxRead) n = 0;
  StoreSenderAddress(sender);

  const uint32_t have = kept + static_cast<uint32_t>(n);
  uint32_t pos = 0;
  while (have - pos >= 2) {
    const uint32_t len = GetU16(buf.data() + pos);
    if (len < kHeaderSize || len > maxRead) {
      // Not a packet: the rest of this read goes, the next read starts afresh.
      TraceDrop(link, Drop::NotAPacket, buf.data() + pos, have - pos);
      pos = have;
      break;
    }
    if (pos + len > have) break;
    TracePacket(link, HXX_TRACE_RECEIVED, buf.data() + pos, len);
    HandlePacket(buf.data() + pos, len);
    pos += len;
  }
  kept = have - pos;
  if (kept && pos) std::memmove(buf.data(), buf.data() + pos, kept);
  return n;
}

void CReceiver::Pump() {
  const uint32_t maxRead = MaxRead();
  std::vector<uint8_t>& buf = m_pumpBuf;
  buf.resize(2 * kMaxPacketLarge);
  uint32_t kept = 0;
  // Every read the transport holds follows the one before at once; a partial
  // packet left at the end has no rest coming and is dropped.
  for (;;) {
    const int32_t n = ReadOnce(buf, kept, maxRead);
    if (n != 0) continue;
    if (kept) TraceDrop(m_link.Handle(), Drop::Partial, buf.data(), kept);
    return;
  }
}

}  // namespace hx
