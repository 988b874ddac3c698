// The port's receive thread: woken by the transport's read event, it reads
// what waits, cuts it into packets by their length field and hands each one
// to the packet handler. A partial packet is kept for the next read if that
// follows at once.
#include <cstring>
#include <vector>

#include "link/itransport.h"
#include "link/terminal_port.h"
#include "protocol/timing.h"

void CTerminalPort::ReceiveLoop() {
  const uint32_t maxRead =
      (m_nPortKind == 3 || m_nPortKind == 4) ? hx::kMaxPacketSmall : hx::kMaxPacketLarge;
  std::vector<uint8_t> buf(2 * hx::kMaxPacketLarge);
  hx::Event* wakers[] = {&m_hStopEvent, &m_hReadEvent};
  hx::ITransport& t = hx::Transport();

  for (;;) {
    uint32_t kept = 0;
    if (hx::WaitAny(wakers, 2, hx::kInfinite) != 1) return;  // stop event
    for (;;) {
      int32_t code = 0;
      if (const int32_t err = t.GetCommunErrStat(m_hLink, &code)) {
        m_nResult = err;
        Dispatch(code);
        t.ResetReadEvent(m_hLink);
        m_hReadEvent.Reset();
        break;
      }
      char sender[hx::kAddressLen] = {};
      int32_t n = t.ReadPacket(m_hLink, buf.data() + kept, static_cast<int32_t>(maxRead), sender);
      if (n < 0 || static_cast<uint32_t>(n) > maxRead) n = 0;
      if (sender[0]) {
        auto& shared = hx::SharedReceive();
        std::lock_guard<std::mutex> lock(shared.lock);
        std::memcpy(shared.sender, sender, sizeof sender);
        shared.sender[sizeof sender - 1] = '\0';
      }

      const uint32_t have = kept + static_cast<uint32_t>(n);
      uint32_t pos = 0;
      while (have - pos >= 2) {
        const uint32_t len = hx::GetU16(buf.data() + pos);
        if (len < hx::kHeaderSize || len > maxRead) {
          pos = have;  // not a packet: drop the rest of this read, resynchronise at the next
          break;
        }
        if (pos + len > have) break;
        HandlePacket(buf.data() + pos, len);
        pos += len;
      }
      kept = have - pos;
      if (kept && pos) std::memmove(buf.data(), buf.data() + pos, kept);

      if (m_hStopEvent.IsSet()) return;
      if (n == 0 && kept == 0) {
        // Nothing was there although the event was set: pause rather than spin.
        if (m_hStopEvent.Wait(hx::WaitMs(hx::Wait::PartialPacket))) return;
        break;
      }
      if (!m_hReadEvent.Wait(hx::WaitMs(hx::Wait::PartialPacket))) break;  // a kept partial packet is dropped
    }
  }
}
