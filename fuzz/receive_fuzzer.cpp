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
//   op % 8 < 5:  a raw read: u16 length, then that many bytes;
//   op % 8 == 5: a call that takes what the reads assemble (the reads before
//                it are handled first), u8 selector, then by selector % 5:
//                0 HX_DirDisk, 1 HX_UploadFile, 2 HX_MakeTrans receiving on
//                channel u8, 3 HX_MSGGetDataEx of slot u8 and HX_MSGGetData,
//                4 HX_MakeTrans sending u16 length bytes on channel u8. The
//                calls that send a request (0, 1, 4) run on a thread of their
//                own while the reads that follow arrive; 2 and 3 take what
//                the reads before them left;
//   op % 8 == 6: a link error: u16 code, u8 command (the reads before it are
//                handled first);
//   op % 8 == 7: one well-formed packet: class, command, u16 total, u16
//                sequence, attempt, u16 payload length, payload.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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
constexpr int kMaxCalls = 8;

hxtest::FakeTransport* g_fake = nullptr;
std::string g_localFile;  // where uploads go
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

// Waits (bounded) until done() holds; a library that never gets there hangs.
template <typename Done>
void Await(Done done) {
  for (int i = 0; i < 50000; ++i) {
    if (done()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  __builtin_trap();
}

uint8_t Channel(uint8_t pick) {
  static constexpr uint8_t kChannels[11] = {0, 160, 161, 162, 163, 164, 165, 166, 167, 168, 176};
  return kChannels[pick % 11];
}

// A call running on a thread of its own while the script goes on.
class BackgroundCall {
 public:
  ~BackgroundCall() { Join(); }
  template <typename Call>
  void Start(Call call) {
    Join();
    const int32_t sent = g_fake->Count("SendPacket");
    m_done = false;
    m_thread = std::thread([this, call] {
      call();
      m_done = true;
    });
    // Its request is out (and its events reset) before the next reads come.
    Await([&] { return m_done || g_fake->Count("SendPacket") > sent; });
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::thread m_thread;
  std::atomic<bool> m_done{false};
};

void RunCall(Script& s, int32_t link, BackgroundCall& background) {
  const uint8_t selector = s.U8() % 5;
  switch (selector) {
    case 0:
      background.Start([link] {
        std::vector<uint8_t> listing(65536);
        int32_t count = 0, size = static_cast<int32_t>(listing.size());
        HX_DirDisk(link, "\\", &count, listing.data(), &size);
      });
      break;
    case 1:
      background.Start([link] { HX_UploadFile(link, "\\DATA\\F.TXT", g_localFile.c_str(), 0); });
      break;
    case 2: {
      const uint8_t channel = Channel(s.U8());
      background.Join();
      std::vector<uint8_t> data(65536);
      int32_t command = channel, length = static_cast<int32_t>(data.size());
      char address[20] = {};
      HX_MakeTrans(link, &command, 0, data.data(), &length, address);
      break;
    }
    case 3: {
      const int32_t index = s.U8();
      background.Join();
      int32_t kind = 0;
      char t1[5], t2[5], t3[15];
      std::vector<char> data(2958);
      HX_MSGGetDataEx(link, &kind, t1, t2, t3, data.data(), index);
      HX_MSGGetData(link, &kind, t1, t2, t3, data.data());
      break;
    }
    default: {
      const uint8_t channel = Channel(s.U8());
      const uint16_t n = s.U16();
      const std::vector<uint8_t> bytes = s.Bytes(std::min<size_t>(n, 4096));
      background.Start([link, channel, bytes] {
        std::vector<uint8_t> data = bytes;
        data.resize(std::max<size_t>(data.size(), 1));
        int32_t command = channel, length = static_cast<int32_t>(bytes.size());
        char address[20] = {};
        HX_MakeTrans(link, &command, 1, data.data(), &length, address);
      });
      break;
    }
  }
}

}  // namespace

namespace {
// Touches every byte the trace is handed, so a record that names more bytes
// than it holds (a dropped packet's, above all) is caught by the sanitizer.
// Sent packets are traced on the calling thread, received ones on the port's.
void HXAPI ReadTrace(void* context, int32_t, int32_t, const void* packet, int32_t length) {
  const auto* p = static_cast<const volatile uint8_t*>(packet);
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) sum += p[i];
  *static_cast<std::atomic<uint32_t>*>(context) += sum;
}
std::atomic<uint32_t> g_traceSum{0};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fake = new hxtest::FakeTransport();  // lives as long as the process
  hx::SetTransport(g_fake);
  HXX_SetPacketTrace(ReadTrace, &g_traceSum);
  hx::SetTimeScale(3);  // 17 s become 51 ms, the watchdog's 30 s 90 ms
  const std::filesystem::path shm("/dev/shm");
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  g_localFile = (base / ("hexlane-receive-fuzz-" + std::to_string(getpid()))).string();
  std::atexit([] { std::remove(g_localFile.c_str()); });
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
  BackgroundCall background;
  // Hands the reads so far to the port and waits until they are handled.
  auto settle = [&] {
    g_fake->ReceiveReads(link, reads);
    reads.clear();
    background.Join();
    Settle(link);
  };
  int errors = 0, calls = 0;
  for (int op = 0; op < kMaxOps && s.More(); ++op) {
    const uint8_t kindOfOp = s.U8() % 8;
    if (kindOfOp < 5) {
      const uint16_t n = s.U16();
      reads.push_back(s.Bytes(n));
    } else if (kindOfOp == 5) {
      if (calls++ == kMaxCalls) break;
      settle();
      RunCall(s, link, background);
    } else if (kindOfOp == 6) {
      const uint16_t code = s.U16();
      const uint8_t command = s.U8();
      if (code == 0 || errors++ == kMaxLinkErrors) continue;  // 0 reports no error
      settle();
      // Taken and handled before any later read comes (handling it drops
      // whatever the transport holds).
      const int32_t resets = g_fake->Count("ResetReadEvent");
      g_fake->InjectCommError(link, code, command);
      Await([&] { return g_fake->Count("ResetReadEvent") > resets; });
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
  settle();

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
