// Fuzzes what a terminal can send: each input is a script of reads, link
// errors, passing time and connections that the scripted fake transport hands
// to a freshly opened port, while the exports that talk to a terminal run on
// it. Everything happens on the fuzzer's thread: the port's receiver is
// driven (no receive or watchdog thread; the harness pumps it), the clock is
// manual (a wait lets its time pass at once) and every packet a call sends is
// answered inside its send by the script's next operations, so no input ever
// waits for real.
//
// Script: byte 0 picks the port (bits 0-1: USB, serial kind 1, serial kind
// 2, USB; bit 3: a WiFi terminal accepted by the listener instead) and bit 2
// cuts every read into pieces of at most 17 + byte 1 bytes; then operations,
// each an op byte, by op % 16:
//   0-4, 12-15: a raw read: u16 length, then that many bytes;
//   5:  a call (see RunCall): u8 selector, then its arguments. A call's
//       every sent packet is answered by the operations that follow, up to an
//       end of answer (11), the next call or the end of the script;
//   6:  a link error: u16 code, u8 command;
//   7:  one well-formed packet: class, command, u16 total, u16 sequence,
//       attempt, u16 payload length, payload;
//   8:  time passes: u16 milliseconds, then the watchdog looks;
//   9:  WiFi, u8: even, another terminal connects (address from the byte)
//       and becomes the current port; odd, the current one's connection ends;
//   10: cancel, u8 by % 3: the last progress record (HXX_CancelProgress),
//       every open dialog's Cancel button, or the record the next u8 names;
//   11: end of answer.
// The reads before a link error, passing time, a WiFi change, a cancel or a
// call are handled first.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/app.h"
#include "api/terminal_port.h"
#include "api/wifi_watchers.h"
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "link/itransport.h"
#include "platform/clock.h"
#include "protocol/packet.h"
#include "protocol/receiver.h"
#include "support/fake_transport.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_table.h"

namespace {

constexpr size_t kHeader = hx::kHeaderSize;
constexpr size_t kMaxRead = hx::kMaxPacketLarge;  // the longest read any port takes
constexpr int kMaxOps = 512;
constexpr int kMaxLinkErrors = 4;
constexpr int kMaxCalls = 12;
constexpr int kMaxConnections = 4;
constexpr int32_t kFirstAccepted = hx::kWifiListenerHandle + 1;

hxtest::FakeTransport* g_fake = nullptr;
std::string g_folder;                   // this process's files
std::vector<std::string> g_sources;     // local files to download, by size pick
std::string g_uploadTarget;             // where uploads go
uint8_t g_buffer[65536];                // what a call hands back
std::vector<char> g_text(2958);         // a message's text: its largest, on the heap so a byte past it is seen
std::atomic<int32_t> g_lastRecord{-1};  // the progress record last refreshed (dialogs refresh on their thread)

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
  uint8_t Peek() const { return m_at < m_n ? m_p[m_at] : 0; }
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

enum Op : uint8_t { kCall = 5, kLinkError = 6, kPacket = 7, kTime = 8, kWifi = 9, kCancel = 10, kEndAnswer = 11 };

// One input's run: the script, the current port and the reads not yet handed over.
struct Run {
  explicit Run(Script& script) : s(script) {}
  Script& s;
  int32_t link = 0;
  std::string address;  // of the current WiFi terminal, empty on other ports
  std::vector<std::vector<uint8_t>> reads;
  int ops = 0, errors = 0, calls = 0, connections = 0;
  bool wifi = false;
};

Run* g_run = nullptr;  // the input being run, for the send handler

// Hands the reads so far to the current port and has its receiver take them.
void Pump(Run& run) {
  if (!run.reads.empty()) g_fake->ReceiveReads(run.link, run.reads, run.address);
  run.reads.clear();
  if (auto port = hx::theApp().FindPort(run.link)) port->Receiver().Pump();
  hx::testing::PumpProgressDialogs();
}

void Connect(Run& run, uint8_t pick) {
  if (run.connections == kMaxConnections) return;
  const int32_t link = kFirstAccepted + run.connections++;
  const std::string address = "10.0." + std::to_string(run.connections) + "." + std::to_string(pick);
  g_fake->Accept(link, address);
  if (!hx::TakeAcceptedConnection(hx::theApp())) __builtin_trap();  // the fake reported it
  run.link = link;
  run.address = address;
}

void Cancel(Run& run, uint8_t how) {
  switch (how % 3) {
    case 0:
      HXX_CancelProgress(g_lastRecord.load());
      break;
    case 1: {
      HXWND dialogs[8];
      const int32_t n = std::min(HXW_ListDialogs(dialogs, 8), 8);
      for (int32_t i = 0; i < n; ++i) HXW_PressButton(dialogs[i], 1);
      hx::testing::PumpProgressDialogs();
      break;
    }
    default:
      HXX_CancelProgress(run.s.U8());
      break;
  }
}

// Runs operations up to the end of the script or of an answer (which a call
// also ends; it is left for the caller). answering: inside a call's send.
void Operations(Run& run, bool answering);

// Every packet a call sends is answered here, at once.
void Answer(int32_t link, const std::vector<uint8_t>&) {
  Run& run = *g_run;
  if (link != run.link) return;  // a packet of an earlier port's call
  Operations(run, true);
  Pump(run);
}

uint8_t Channel(uint8_t pick) {
  static constexpr uint8_t kChannels[11] = {0, 160, 161, 162, 163, 164, 165, 166, 167, 168, 176};
  return kChannels[pick % 11];
}

const char* Source(uint8_t pick) { return g_sources[pick % g_sources.size()].c_str(); }

void RunCall(Run& run) {
  Script& s = run.s;
  const int32_t link = run.link;
  switch (s.U8() % 16) {
    case 0: {
      int32_t count = 0, size = static_cast<int32_t>(sizeof g_buffer);
      HX_DirDisk(link, "\\", &count, g_buffer, &size);
      break;
    }
    case 1:
      HX_UploadFile(link, "\\DATA\\F.TXT", g_uploadTarget.c_str(), 0);
      break;
    case 2: {
      const uint8_t channel = Channel(s.U8());
      int32_t command = channel, length = static_cast<int32_t>(sizeof g_buffer);
      char address[20] = {};
      HX_MakeTrans(link, &command, 0, g_buffer, &length, address);
      break;
    }
    case 3: {
      const int32_t index = s.U8();
      int32_t kind = 0;
      char t1[5], t2[5], t3[15];
      HX_MSGGetDataEx(link, &kind, t1, t2, t3, g_text.data(), index);
      HX_MSGGetData(link, &kind, t1, t2, t3, g_text.data());
      break;
    }
    case 4: {
      const uint8_t channel = Channel(s.U8());
      const uint16_t n = s.U16();
      std::vector<uint8_t> data = s.Bytes(std::min<size_t>(n, 4096));
      int32_t command = channel, length = static_cast<int32_t>(data.size());
      data.resize(std::max<size_t>(data.size(), 1));
      char address[20] = {};
      std::snprintf(address, sizeof address, "%s", run.address.c_str());
      HX_MakeTrans(link, &command, 1, data.data(), &length, address);
      break;
    }
    case 5: {  // bits 0-1 the source, bit 2 the dialog, bits 4-7 the option
      const uint8_t arg = s.U8();
      HX_DownloadFile(link, Source(arg), "\\DATA\\D.TXT", arg >> 4, (arg >> 2) & 1);
      break;
    }
    case 6: {  // a batch of up to four files, its dialog shared by all
      const uint8_t arg = s.U8();
      const int32_t count = 1 + (arg & 3);
      for (int32_t i = 1; i <= count; ++i)
        if (HX_DownloadMultiFile(link, Source(arg >> 2), "\\DATA\\M.TXT", 0, count, i, (arg >> 4) & 1) ==
            HX_ERR_CANCELLED)
          break;
      break;
    }
    case 7: {
      const uint8_t arg = s.U8();
      HX_DownloadEncryptFile(link, Source(arg), "\\DATA\\E.TXT", arg >> 4, (arg >> 2) & 1);
      break;
    }
    case 8: {
      const uint8_t arg = s.U8();
      HX_UpgradeFW(link, Source(arg), (arg >> 2) & 1);
      break;
    }
    case 9:
    case 10: {
      const bool scan = s.Peek() & 1;
      s.U8();
      const uint16_t n = s.U16();
      const std::vector<uint8_t> data = s.Bytes(std::min<size_t>(n, 8192));
      (scan ? HX_SendScanHID : HX_SendMessage)(link, "AB", "CD", "TEXT3", data.data(),
                                               static_cast<int32_t>(data.size()));
      break;
    }
    case 11: {
      int32_t one = 0, two = 0;
      HX_GetPDTProtocolVer(link, &one, &two);
      break;
    }
    case 12: {
      char out[8][20];
      HX_GetPDTInformation(link, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]);
      break;
    }
    case 13:
      HX_UploadFile(link, "\\DATA\\F.TXT", g_uploadTarget.c_str(), 1);
      break;
    case 14: {
      unsigned char id8[8], rest[8];
      HX_GetServiceID(link, id8, rest);
      break;
    }
    default: {
      const int32_t disk = s.U8() & 3;
      int32_t total = 0, used = 0, free = 0;
      HX_GetDiskSize(link, &disk, &total, &used, &free);
      break;
    }
  }
}

void Operations(Run& run, bool answering) {
  Script& s = run.s;
  while (run.ops < kMaxOps && s.More()) {
    const uint8_t op = s.Peek() % 16;
    if (op == kCall) {
      if (answering) return;  // calls do not nest: the next one ends this answer
      s.U8();
      if (run.calls++ == kMaxCalls) return;
      Pump(run);
      RunCall(run);
      continue;
    }
    s.U8();
    ++run.ops;
    switch (op) {
      case kLinkError: {
        const uint16_t code = s.U16();
        const uint8_t command = s.U8();
        if (code == 0 || run.errors++ == kMaxLinkErrors) break;  // 0 reports no error
        Pump(run);
        g_fake->InjectCommError(run.link, code, command);
        Pump(run);  // taken before any later read (handling it drops what the transport holds)
        break;
      }
      case kPacket: {
        const uint8_t cls = s.U8();
        const uint8_t command = s.U8();
        const uint16_t total = s.U16();
        const uint16_t seq = s.U16();
        const uint8_t attempt = s.U8();
        const uint16_t len = s.U16();
        const std::vector<uint8_t> payload = s.Bytes(std::min<size_t>(len, kMaxRead - kHeader));
        run.reads.push_back(Packet(cls, command, total, seq, attempt, payload.data(), payload.size()));
        break;
      }
      case kTime: {
        const uint16_t ms = s.U16();
        Pump(run);
        hx::testing::AdvanceManualClock(ms);
        if (auto port = hx::theApp().FindPort(run.link)) port->Receiver().WatchdogTick();
        break;
      }
      case kWifi: {
        const uint8_t arg = s.U8();
        if (!run.wifi) break;
        Pump(run);
        if (arg & 1) {
          g_fake->CloseConnection(run.link, run.address);
          hx::TakeClosedConnection(hx::theApp());
        } else {
          Connect(run, arg);
        }
        break;
      }
      case kCancel:
        Pump(run);
        Cancel(run, s.U8());
        break;
      case kEndAnswer:
        if (answering) return;
        break;
      default: {
        const uint16_t n = s.U16();
        run.reads.push_back(s.Bytes(n));
        break;
      }
    }
  }
}

void HXAPI OnProgress(void*, int32_t record, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  g_lastRecord = record;
}

void WriteFile(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, size, f) != size || std::fclose(f) != 0) std::abort();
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
  g_fake->SetQuiet(true);
  hx::SetTransport(g_fake);
  hx::testing::DriveReceivers(true);
  hx::testing::DriveWifiWatchers(true);
  hx::testing::DriveProgressDialogs(true);
  hx::testing::UseManualClock(true);
  HXX_SetPacketTrace(ReadTrace, &g_traceSum);
  const std::filesystem::path shm("/dev/shm");
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  g_folder = (base / ("hexlane-receive-fuzz-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_folder);
  std::atexit([] { std::filesystem::remove_all(g_folder); });
  // Files of no block, one byte, exactly one block and a few blocks.
  for (size_t size : {size_t{0}, size_t{1}, hx::kBlockSize, size_t{3000}}) {
    g_sources.push_back(g_folder + "/s" + std::to_string(size));
    WriteFile(g_sources.back(), size);
  }
  g_uploadTarget = g_folder + "/upload";
  // Every progress record's texts, and the copies of them its dialog was last
  // shown, get their room once: a record's first use would otherwise allocate
  // what stays for the next input, which libFuzzer takes for a possible leak
  // and checks with a scan of the whole heap (and the 601 records take turns,
  // so that would go on for thousands of inputs).
  for (int32_t i = 0; i < hx::kProgressSlots; ++i) {
    hx::ProgressSlot& slot = hx::ProgressTable[i];
    slot.SetCaption(std::string(64, ' '));
    slot.SetFile(std::string(g_folder.size() + 64, ' '));
    slot.m_posted.caption.reserve(64);
    slot.m_posted.file.reserve(g_folder.size() + 64);
  }
  HXX_SetProgressCallback(OnProgress, nullptr);
  g_fake->OnSend(Answer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Script s(data, size);
  Run run(s);
  g_run = &run;
  const uint8_t config = s.U8();
  const uint8_t piece = s.U8();
  g_fake->SetReadChunk((config & 4) ? 17 + piece : 0);
  g_fake->SetNextLink(0x100);  // every input's port has the same handle, below the WiFi ones
  g_lastRecord = -1;

  run.wifi = (config & 8) != 0;
  if (run.wifi) {
    if (HX_OpenPort(HX_PORT_WIFI, 1, 0, 9600, 8, 0, 1, 0, 0) == 0) __builtin_trap();  // the fake opens every port
    Connect(run, 1);
  } else {
    static constexpr int32_t kKinds[4] = {HX_PORT_USB, HX_PORT_SERIAL, HX_PORT_SERIAL_ALT, HX_PORT_USB};
    run.link = HX_OpenPort(kKinds[config & 3], 1, 0, 9600, 8, 0, 1, 0, 0);
    if (run.link == 0) __builtin_trap();
  }

  Operations(run, false);
  Pump(run);

  // Closing every port also releases what the library keeps for all ports;
  // a dialog left open (a batch not finished) is closed as by its Esc key.
  HX_CloseAllPort();
  HXWND dialogs[16];
  const int32_t open = std::min(HXW_ListDialogs(dialogs, 16), 16);
  for (int32_t i = 0; i < open; ++i) HXW_PressButton(dialogs[i], 2);
  hx::testing::PumpProgressDialogs();
  g_run = nullptr;
  g_fake->SetReadChunk(0);
  g_fake->ForgetLink(run.link);
  for (int32_t i = 0; i < run.connections; ++i) g_fake->ForgetLink(kFirstAccepted + i);
  g_fake->ForgetLink(hx::kWifiListenerHandle);
  g_fake->ClearCalls();
  return 0;
}
