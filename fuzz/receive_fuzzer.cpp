// Fuzzes what a terminal can send: each input is a script of reads (and link
// errors) that the scripted fake transport hands to a freshly opened port, so
// that the receive thread cuts them into packets, the packet handler takes
// them and every assembly runs on them, as with a real link. Only the exports
// and the transport seam are used, so the harness keeps working while the
// port's insides change.
//
// Script: byte 0 picks the port kind (bits 0-1: USB, serial kind 1, serial
// kind 2, USB) and bit 2 cuts every read into pieces of at most 17 + byte 1
// bytes; then operations, each an op byte:
//   op % 8 < 6:  a raw read: u16 length, then that many bytes;
//   op % 8 == 6: a link error: u16 code, u8 command (the reads before it are
//                handled first);
//   op % 8 == 7: one well-formed packet: class, command, u16 total, u16
//                sequence, attempt, u16 payload length, payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "protocol/packet.h"
#include "protocol/timing.h"
#include "support/fake_transport.h"

namespace {

constexpr size_t kHeader = hx::kHeaderSize;
constexpr size_t kMaxRead = hx::kMaxPacketLarge;  // the longest read any port takes
constexpr int kMaxOps = 256;
constexpr int kMaxLinkErrors = 4;

hxtest::FakeTransport* g_fake = nullptr;
uint32_t g_nonce = 0;  // the values of the settling replies

std::vector<uint8_t> Packet(uint8_t cls, uint8_t command, uint32_t total, uint32_t seq, uint8_t attempt,
                            const uint8_t* payload, size_t len) {
  std::vector<uint8_t> p = hx::BuildPacket(command, payload, len, total, seq, cls);
  hx::SetAttempt(p.data(), attempt);
  return p;
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}
  bool More() const { return m_at < m_n; }
  uint8_t U8() { return m_at < m_n ? m_p[m_at++] : 0; }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  // Up to n bytes, fewer when the script ends.
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, m_n - m_at);
    std::vector<uint8_t> b(m_p + m_at, m_p + m_at + n);
    m_at += n;
    return b;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_at = 0;
};

// Returns once the receive thread has handled every read queued on the link:
// a protocol-version request is answered, after all of them, by a read of
// zeros as long as the longest packet, which ends any packet the script left
// unfinished (what follows it cannot be a packet and is dropped), a short read
// of zeros that drops a single byte the first may have left over (however the
// reads were cut), and a reply carrying a fresh value. Packets of the script
// may answer a request; only a value of this call's replies counts (a late
// reply to an earlier attempt may answer a later one).
void Settle(int32_t link) {
  const uint16_t first = static_cast<uint16_t>(g_nonce + 1);
  uint16_t last = first;
  for (int attempt = 0; attempt < 300; ++attempt) {
    last = static_cast<uint16_t>(++g_nonce);
    const uint8_t value[2] = {static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)};
    g_fake->OnSend([&value](int32_t l, const std::vector<uint8_t>& sent) {
      if (sent.size() < kHeader || sent[3] != 16) return;
      g_fake->ReceiveReads(l, {std::vector<uint8_t>(kMaxRead, 0), std::vector<uint8_t>(kHeader, 0),
                               Packet(0, 16, 1, 1, 0, value, 2)});
    });
    int32_t one = 0, two = 0;
    const int32_t rc = HX_GetPDTProtocolVer(link, &one, &two);
    g_fake->OnSend(nullptr);
    const auto got = static_cast<uint16_t>((one & 0xFF) | ((two & 0xFF) << 8));
    if (rc == HX_OK && static_cast<uint16_t>(got - first) <= static_cast<uint16_t>(last - first)) return;
    if (rc == HX_ERR_NO_PORT) return;  // the port is gone; nothing more is read
  }
  __builtin_trap();  // the receive thread no longer answers: a hang
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fake = new hxtest::FakeTransport();  // lives as long as the process
  hx::SetTransport(g_fake);
  hx::SetTimeScale(1);  // 17 s become 17 ms, the watchdog's 30 s 30 ms
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Script s(data, size);
  const uint8_t config = s.U8();
  static constexpr int32_t kKinds[4] = {4, 1, 2, 4};
  const int32_t kind = kKinds[config & 3];
  const uint8_t piece = s.U8();
  g_fake->SetReadChunk((config & 4) ? 17 + piece : 0);

  const int32_t link = HX_OpenPort(kind, 1, 0, 9600, 8, 0, 1, 0, 0);
  if (link == 0) __builtin_trap();  // the fake opens every port

  std::vector<std::vector<uint8_t>> reads;
  int errors = 0;
  for (int op = 0; op < kMaxOps && s.More(); ++op) {
    const uint8_t kindOfOp = s.U8() % 8;
    if (kindOfOp < 6) {
      const uint16_t n = s.U16();
      reads.push_back(s.Bytes(n));
    } else if (kindOfOp == 6) {
      const uint16_t code = s.U16();
      const uint8_t command = s.U8();
      if (errors++ == kMaxLinkErrors) continue;
      g_fake->ReceiveReads(link, reads);
      reads.clear();
      Settle(link);
      g_fake->InjectCommError(link, code, command);
    } else {
      const uint8_t cls = s.U8();
      const uint8_t command = s.U8();
      const uint16_t total = s.U16();
      const uint16_t seq = s.U16();
      const uint8_t attempt = s.U8();
      const uint16_t len = s.U16();
      const std::vector<uint8_t> payload = s.Bytes(std::min<size_t>(len, kMaxRead - kHeader));
      reads.push_back(Packet(cls, command, total, seq, attempt, payload.data(), payload.size()));
    }
  }
  g_fake->ReceiveReads(link, reads);
  Settle(link);

  // Closing every port also releases what the library keeps for all ports.
  // Waking the receive thread once more first makes it notice the close at
  // once instead of after its wait for the rest of a packet.
  g_fake->Receive(link, {});
  HX_CloseAllPort();
  g_fake->SetReadChunk(0);
  g_fake->ForgetLink(link);
  g_fake->ClearCalls();
  return 0;
}
