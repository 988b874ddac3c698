// Transfer throughput over loopback TCP, against the raw limits of the same
// link measured in the same run: a download (command 9, each block answered
// by an acknowledgement) against plain stop-and-wait of 1041-byte packets
// answered by 18 bytes, and an upload (command 8, the terminal streams) against
// a plain streaming read in 1041-byte pieces. The terminal is a minimal peer
// written here, so the figures are the library's and the link's alone.
// The upload is also set against a raw stream of the same packets over the
// same link whose payloads are written to a new file beside, flushed and
// renamed into place as the library does: the median of kUploadRuns runs of
// each size.
//
// Then the download goal: downloads of 64 and 256 MiB against the raw
// stop-and-wait ping-pong in the same run, with context switches per block
// and CPU per MiB of the whole process (the minimal terminal's thread is in
// it in both), median of 3, on the machine as it is and with a busy-loop
// thread per core in a child process.
//
//   hexlane-transfer-bench [--uploads] [MiB ...]  (default: 16 64 256, then the upload table and
//                                                  the download goal; --uploads: the upload table alone)
//   hexlane-transfer-bench goal [--busy-per-core N] [MiB ...]
//                                                 (the download goal alone: 64 and 256 MiB, N busy-loop
//                                                  threads per core for the loaded rows, 1 by default)
//   HEXLANE_BENCH_DIR: the folder of the local files (default /dev/shm, else the temp folder)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "protocol/timing.h"
#include "transport/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPacket = 1041, kAck = 18, kBlock = 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
double MiBps(uint64_t bytes, double s) { return s > 0 ? bytes / s / (1 << 20) : 0; }
long MaxRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// The process's context switches (voluntary and involuntary) and CPU time so far.
struct Usage {
  long switches = 0;
  double cpuSec = 0;
  static Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {u.ru_nvcsw + u.ru_nivcsw, sec(u.ru_utime) + sec(u.ru_stime)};
  }
  Usage operator-(const Usage& o) const { return {switches - o.switches, cpuSec - o.cpuSec}; }
};

bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool WriteFull(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected pair of loopback sockets.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof sa;
    ::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(l, 1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
    NoDelay(a);
    NoDelay(b);
  }
  ~SocketPair() {
    ::close(a);
    ::close(b);
  }
};

// One 1041-byte packet out, one 18-byte answer back, one at a time.
double RawStopAndWait(uint64_t payloadBytes, Usage* used = nullptr) {
  SocketPair s;
  const uint64_t packets = payloadBytes / kBlock;
  std::thread peer([&] {
    uint8_t in[kPacket], ack[kAck] = {};
    for (uint64_t i = 0; i < packets; ++i)
      if (!ReadFull(s.b, in, kPacket) || !WriteFull(s.b, ack, kAck)) return;
  });
  uint8_t out[kPacket] = {}, ack[kAck];
  const Usage u0 = Usage::Now();
  const auto t0 = Clock::now();
  for (uint64_t i = 0; i < packets; ++i)
    if (!WriteFull(s.a, out, kPacket) || !ReadFull(s.a, ack, kAck)) break;
  const double sec = Seconds(t0);
  if (used) *used = Usage::Now() - u0;
  peer.join();
  return MiBps(packets * kBlock, sec);
}

// Packets the peer writes at a time, here and in the bench's terminal.
constexpr size_t kStreamBatch = 63;

// The peer streams 1041-byte packets (written as the bench's terminal writes
// them, kStreamBatch at a time); the reader takes them in 1041-byte reads.
double RawStreaming(uint64_t payloadBytes) {
  SocketPair s;
  const uint64_t packets = payloadBytes / kBlock;
  std::thread peer([&] {
    std::vector<uint8_t> out(kStreamBatch * kPacket);
    for (uint64_t i = 0; i < packets; i += kStreamBatch) {
      const uint64_t n = std::min<uint64_t>(kStreamBatch, packets - i);
      if (!WriteFull(s.b, out.data(), static_cast<size_t>(n) * kPacket)) return;
    }
  });
  std::vector<uint8_t> in(kPacket);
  const uint64_t want = packets * kPacket;
  uint64_t got = 0;
  const auto t0 = Clock::now();
  while (got < want) {
    const ssize_t r = ::read(s.a, in.data(), kPacket);
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  const double sec = Seconds(t0);
  peer.join();
  return MiBps(got / kPacket * kBlock, sec);
}

// The same stream as RawStreaming, its payloads written through a stdio
// buffer to a new file in dir that is flushed to the disk and renamed over
// the target at the end: what any program receiving the file pays.
double RawStreamToFile(uint64_t payloadBytes, const std::filesystem::path& dir) {
  SocketPair s;
  const uint64_t packets = payloadBytes / kBlock;
  std::thread peer([&] {
    std::vector<uint8_t> out(kStreamBatch * kPacket);
    for (size_t i = 0; i < kStreamBatch; ++i) {
      out[i * kPacket] = static_cast<uint8_t>(kPacket);
      out[i * kPacket + 1] = static_cast<uint8_t>(kPacket >> 8);
    }
    for (uint64_t i = 0; i < packets; i += kStreamBatch) {
      const uint64_t n = std::min<uint64_t>(kStreamBatch, packets - i);
      if (!WriteFull(s.b, out.data(), static_cast<size_t>(n) * kPacket)) return;
    }
  });
  const std::filesystem::path part = dir / "raw.part", target = dir / "raw.bin";
  std::vector<uint8_t> in(2 * kPacket);
  const uint64_t want = packets * kPacket;
  uint64_t got = 0;
  size_t have = 0;
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen(part.c_str(), "wb");
  while (f && got < want) {
    const ssize_t r = ::read(s.a, in.data() + have, kPacket);
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
    have += static_cast<size_t>(r);
    size_t at = 0;
    while (have - at >= kPacket) {
      std::fwrite(in.data() + at + 17, 1, kBlock, f);
      at += kPacket;
    }
    std::memmove(in.data(), in.data() + at, have - at);
    have -= at;
  }
  if (f) {
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
    std::filesystem::rename(part, target);
  }
  const double sec = Seconds(t0);
  peer.join();
  std::filesystem::remove(target);
  return MiBps(got / kPacket * kBlock, sec);
}

void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
void Header(uint8_t* p, uint32_t length, uint8_t cls, uint8_t cmd, uint32_t total, uint32_t seq) {
  PutU16(p, length);
  p[2] = cls;
  p[3] = cmd;
  std::memcpy(p + 4, "0001", 4);
  PutU32(p + 8, total);
  PutU32(p + 12, seq);
  p[16] = 0;
}

// The minimal terminal: acknowledges every command-9 packet; answers a
// command-8 request with `uploadBytes` bytes streamed in 1024-byte blocks.
class Peer {
 public:
  Peer(int fd, uint64_t uploadBytes) : fd_(fd), upload_(uploadBytes) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint64_t Received() const { return received_; }
  // When the last command-8 request came in (the protocol's pause before
  // a command's first packet lies before it).
  Clock::time_point RequestAt() const { return Clock::time_point(Clock::duration(requestNs_.load())); }

 private:
  void Run() {
    std::vector<uint8_t> buf(1 << 16);
    size_t have = 0;
    for (;;) {
      const ssize_t r = ::read(fd_, buf.data() + have, buf.size() - have);
      if (r <= 0) return;
      have += static_cast<size_t>(r);
      size_t at = 0;
      while (have - at >= 17) {
        const uint32_t len = buf[at] | (buf[at + 1] << 8);
        if (len < 17 || have - at < len) break;
        if (!Handle(buf.data() + at, len)) return;
        at += len;
      }
      std::memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
    }
  }
  bool Handle(const uint8_t* p, uint32_t len) {
    if (p[2] != 0) return true;
    if (p[3] == 9) {
      if (GetU32(p + 12) > 1) received_ += len - 17;
      uint8_t ack[kAck];
      Header(ack, kAck, 1, 9, GetU32(p + 8), GetU32(p + 12));
      ack[17] = 0;
      return WriteFull(fd_, ack, kAck);
    }
    if (p[3] == 8) {
      requestNs_ = Clock::now().time_since_epoch().count();
      const uint32_t total = static_cast<uint32_t>((upload_ + kBlock - 1) / kBlock);
      std::vector<uint8_t> out;
      out.reserve((kStreamBatch + 1) * kPacket);
      uint64_t left = upload_;
      for (uint32_t seq = 1; seq <= total; ++seq) {
        const size_t m = left < kBlock ? static_cast<size_t>(left) : kBlock;
        const size_t at = out.size();
        out.resize(at + 17 + m, static_cast<uint8_t>(seq));
        Header(out.data() + at, static_cast<uint32_t>(17 + m), 0, 8, total, seq);
        left -= m;
        if (out.size() >= kStreamBatch * kPacket || seq == total) {
          if (!WriteFull(fd_, out.data(), out.size())) return false;
          out.clear();
        }
      }
    }
    return true;
  }

  int fd_;
  uint64_t upload_;
  std::atomic<uint64_t> received_{0};
  std::atomic<Clock::rep> requestNs_{0};
  std::thread thread_;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  NoDelay(fd);
  return fd;
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  socklen_t len = sizeof sa;
  ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  return ntohs(sa.sin_port);
}

// The library's listener with the peer connected to it; link of the peer's port.
struct LibraryLink {
  int32_t link = 0;
  std::unique_ptr<Peer> peer;
  explicit LibraryLink(uint64_t uploadBytes) {
    for (int attempt = 0; attempt < 20 && !link; ++attempt) {
      const int port = FreePort();
      if (HX_OpenPort(3, port, static_cast<int32_t>(kLoopback), 0, 0, 0, 0, 0, 0) == 0) continue;
      const int fd = Connect(port);
      if (fd < 0) continue;
      peer = std::make_unique<Peer>(fd, uploadBytes);
      for (int i = 0; i < 4000 && !link; ++i) {
        int32_t links[1];
        char addr[20];
        if (HXX_ListWifiTerminals(links, addr, 1) >= 1)
          link = links[0];
        else
          ::usleep(500);
      }
    }
  }
  ~LibraryLink() {
    HX_CloseAllPort();
    peer.reset();
  }
};

struct Row {
  uint64_t mib;
  double down, up, downSec, upSec;
  long rssAfterDown, rssAfterUp;
  int32_t downResult, upResult;
  double saw = 0, stream = 0;  // the raw limits measured around this row's transfers
};

// The raw limit next to a transfer: the better of a measurement just before
// and one just after, so that a noisy moment cannot flatter the ratio.
constexpr uint64_t kRawBytes = 32 << 20;

Row Measure(uint64_t mib, const std::filesystem::path& dir) {
  const uint64_t bytes = mib << 20;
  Row row{mib, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::filesystem::path src = dir / "download.bin", dst = dir / "upload.bin";
  {
    std::FILE* f = std::fopen(src.c_str(), "wb");
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31);
    for (uint64_t i = 0; i < mib; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  {
    LibraryLink l(0);
    row.saw = RawStopAndWait(kRawBytes);
    const auto t0 = Clock::now();
    row.downResult = HX_DownloadFile(l.link, src.c_str(), "BENCH.BIN", 0, 0);
    row.downSec = Seconds(t0);
    row.saw = std::max(row.saw, RawStopAndWait(kRawBytes));
    row.down = MiBps(bytes, row.downSec);
    if (l.peer->Received() != bytes && row.downResult == 0) row.downResult = -1;
  }
  std::filesystem::remove(src);
  row.rssAfterDown = MaxRssMiB();
  {
    LibraryLink l(bytes);
    row.stream = RawStreaming(kRawBytes);
    const auto t0 = Clock::now();
    row.upResult = HX_UploadFile(l.link, "BENCH.BIN", dst.c_str(), 0);
    row.upSec = Seconds(t0);
    row.stream = std::max(row.stream, RawStreaming(kRawBytes));
    row.up = MiBps(bytes, row.upSec);
    std::error_code ec;
    if (row.upResult == 0 && std::filesystem::file_size(dst, ec) != bytes) row.upResult = -1;
  }
  std::filesystem::remove(dst);
  row.rssAfterUp = MaxRssMiB();
  return row;
}

// Runs of each size whose median the upload's ratios are.
constexpr int kUploadRuns = 3;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One size's uploads, each against the raw stream to a file of the same
// bytes measured just before and just after it, taken together (their mean
// time): the better of the two would set a lucky moment against the library.
// whole: the export from call to return; stream: from the request's arrival
// at the terminal, after the protocol's fixed 100 ms pause before a
// command's first packet, to the return.
struct UploadRow {
  uint64_t mib = 0;
  double raw = 0, whole = 0, stream = 0;  // medians: MiB/s of the raw limit, ratios
  int32_t result = 0;
};

UploadRow MeasureUploads(uint64_t mib, const std::filesystem::path& dir) {
  const uint64_t bytes = mib << 20;
  const std::filesystem::path dst = dir / "upload.bin";
  UploadRow row;
  row.mib = mib;
  std::vector<double> raws, wholes, streams;
  for (int run = 0; run < kUploadRuns && row.result == 0; ++run) {
    LibraryLink l(bytes);
    const double rawA = RawStreamToFile(bytes, dir);
    const auto t0 = Clock::now();
    row.result = HX_UploadFile(l.link, "BENCH.BIN", dst.c_str(), 0);
    const auto t1 = Clock::now();
    const double rawB = RawStreamToFile(bytes, dir);
    const double raw = rawA > 0 && rawB > 0 ? 2 / (1 / rawA + 1 / rawB) : 0;
    std::error_code ec;
    if (row.result == 0 && std::filesystem::file_size(dst, ec) != bytes) row.result = -1;
    std::filesystem::remove(dst, ec);
    const double whole = std::chrono::duration<double>(t1 - t0).count();
    const double stream = std::chrono::duration<double>(t1 - l.peer->RequestAt()).count();
    raws.push_back(raw);
    wholes.push_back(MiBps(bytes, whole) / raw);
    streams.push_back(MiBps(bytes, stream) / raw);
  }
  row.raw = Median(raws);
  row.whole = Median(wholes);
  row.stream = Median(streams);
  return row;
}

// The uploads against the raw stream to a file; true when the goal is met.
bool PrintUploads(const std::vector<uint64_t>& sizes, const std::filesystem::path& dir) {
  std::printf(
      "\nupload against a raw stream of the same packets written to a file beside (flushed, renamed), "
      "median of %d runs:\n",
      kUploadRuns);
  std::printf("%6s %12s %18s %22s\n", "MiB", "raw to file", "whole call", "after the 100 ms pause");
  bool met = true;
  for (uint64_t mib : sizes) {
    const UploadRow u = MeasureUploads(mib, dir);
    if (u.result) {
      std::printf("%6llu upload result %d\n", static_cast<unsigned long long>(mib), u.result);
      met = false;
      continue;
    }
    std::printf("%6llu %6.1f MiB/s %17.0f%% %21.0f%%\n", static_cast<unsigned long long>(mib), u.raw, 100 * u.whole,
                100 * u.stream);
    if (mib >= 64) met = met && u.stream >= 0.8;
  }
  std::printf("target: upload >= 80%% of the raw stream to a file at 64 MiB and more (after the pause): %s\n",
              met ? "met" : "NOT met");
  return met;
}

// One download of the goal against the raw stop-and-wait of the same round
// trips (the description and every block), run as two halves, one just
// before and one just after it: the reference does the same work in the
// same minutes, so neither a drift of the machine's load nor picking the
// better of two noisy figures tilts the ratio.
struct GoalRun {
  double ratio = 0, pureRatio = 0, switchesPerBlock = 0, rawSwitchesPerBlock = 0, cpuMsPerMiB = 0, rawCpuMsPerMiB = 0;
  int32_t result = 0;
};

GoalRun MeasureGoal(uint64_t mib, const std::filesystem::path& src) {
  GoalRun g;
  const uint64_t blocks = (mib << 20) / kBlock;
  const uint64_t half = (blocks + 1) / 2 * kBlock, rest = (blocks + 1) * kBlock - half;
  Usage rawA, rawB;
  const double sawA = RawStopAndWait(half, &rawA);
  LibraryLink l(0);
  const Usage u0 = Usage::Now();
  const auto t0 = Clock::now();
  g.result = HX_DownloadFile(l.link, src.c_str(), "BENCH.BIN", 0, 0);
  const double sec = Seconds(t0);
  const Usage used = Usage::Now() - u0;
  if (g.result == 0 && l.peer->Received() != (mib << 20)) g.result = -1;
  const double sawB = RawStopAndWait(rest, &rawB);
  auto secondsOf = [](uint64_t bytes, double mibps) { return static_cast<double>(bytes) / (1 << 20) / mibps; };
  const double rawSec = secondsOf(half, sawA) + secondsOf(rest, sawB);
  const Usage raw{rawA.switches + rawB.switches, rawA.cpuSec + rawB.cpuSec};
  const double rawBlocks = static_cast<double>(blocks + 1);
  // The limit adds the pause the protocol keeps before a command's first
  // send (its one fixed wait).
  g.ratio = (rawSec + hx::WaitMs(hx::Wait::SendPause) / 1e3) / sec;
  g.pureRatio = rawSec / sec;
  g.switchesPerBlock = static_cast<double>(used.switches) / static_cast<double>(blocks);
  g.rawSwitchesPerBlock = static_cast<double>(raw.switches) / rawBlocks;
  g.cpuMsPerMiB = used.cpuSec * 1000 / static_cast<double>(mib);
  g.rawCpuMsPerMiB = raw.cpuSec * 1000 / (rawBlocks * kBlock / (1 << 20));
  return g;
}

double Median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// A child process with a busy-loop thread per core: the machine under load,
// whose CPU time is not the measured process's.
pid_t StartLoad(unsigned threads) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::vector<std::thread> spin;
  for (unsigned i = 0; i < threads; ++i)
    spin.emplace_back([] {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    });
  for (auto& t : spin) t.join();
  ::_exit(0);
}

void StopLoad(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

void PrintDownloadGoal(const std::filesystem::path& dir, const std::vector<uint64_t>& sizes, unsigned busyPerCore) {
  // The processors this process may run on (taskset narrows them), not the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)))
                             : std::max(1u, std::thread::hardware_concurrency());
  std::printf("\ndownload goal: median of 3 per row; switches per 1 KiB block and CPU of the whole process\n");
  std::printf("%-7s %5s %7s %7s %8s %7s %10s %8s %8s %5s  %s\n", "machine", "MiB", "ratio", "pure", "switches",
              "raw_sw", "cpu_ms/MiB", "raw_cpu", "cpu/raw", "met", "each run's ratio");
  const std::filesystem::path src = dir / "goal.bin";
  for (bool loaded : {false, true}) {
    const pid_t load = loaded ? StartLoad(cores * busyPerCore) : 0;
    for (uint64_t mib : sizes) {
      {
        std::FILE* f = std::fopen(src.c_str(), "wb");
        std::vector<uint8_t> chunk(1 << 20, 0x5A);
        for (uint64_t i = 0; i < mib; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
      }
      GoalRun r[3];
      bool ok = true;
      for (GoalRun& g : r) {
        g = MeasureGoal(mib, src);
        ok = ok && g.result == 0;
      }
      std::filesystem::remove(src);
      if (!ok) {
        std::printf("%-7s %5llu download failed (%d %d %d)\n", loaded ? "loaded" : "quiet",
                    static_cast<unsigned long long>(mib), r[0].result, r[1].result, r[2].result);
        continue;
      }
      auto med = [&](double GoalRun::*f) { return Median3(r[0].*f, r[1].*f, r[2].*f); };
      const double ratio = med(&GoalRun::ratio), pure = med(&GoalRun::pureRatio);
      const double sw = med(&GoalRun::switchesPerBlock);
      const double rawSw = med(&GoalRun::rawSwitchesPerBlock), cpu = med(&GoalRun::cpuMsPerMiB);
      const double rawCpu = med(&GoalRun::rawCpuMsPerMiB);
      const double cpuRatio = Median3(r[0].cpuMsPerMiB / r[0].rawCpuMsPerMiB, r[1].cpuMsPerMiB / r[1].rawCpuMsPerMiB,
                                      r[2].cpuMsPerMiB / r[2].rawCpuMsPerMiB);
      const bool met = ratio >= 0.9 && sw <= 2.5 && cpuRatio <= 2;
      std::printf("%-7s %5llu %6.0f%% %6.0f%% %8.2f %7.2f %10.1f %8.1f %8.2f %5s  %.0f%% %.0f%% %.0f%%\n",
                  loaded ? "loaded" : "quiet", static_cast<unsigned long long>(mib), 100 * ratio, 100 * pure, sw, rawSw,
                  cpu, rawCpu, cpuRatio, met ? "yes" : "NO", 100 * r[0].ratio, 100 * r[1].ratio, 100 * r[2].ratio);
    }
    StopLoad(load);
  }
  std::printf(
      "(ratio: the raw stop-and-wait time of the same packets, half just before and half just after, plus the "
      "protocol's %d ms pause before the first send, / the download's time; pure: the same without the pause;\n"
      " limits: ratio >= 90%%, switches <= 2.5, cpu/raw <= 2; loaded: %u busy-loop threads in a child process)\n",
      hx::WaitMs(hx::Wait::SendPause), cores * busyPerCore);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes;
  bool uploadsOnly = false;
  unsigned busyPerCore = 1;
  const bool goalOnly = argc >= 2 && std::strcmp(argv[1], "goal") == 0;
  for (int i = goalOnly ? 2 : 1; i < argc; ++i) {
    if (!goalOnly && std::strcmp(argv[i], "--uploads") == 0) {
      uploadsOnly = true;
      continue;
    }
    char* end = nullptr;
    if (goalOnly && std::strcmp(argv[i], "--busy-per-core") == 0 && i + 1 < argc) {
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (end && !*end && n >= 1 && n <= 8) {
        busyPerCore = static_cast<unsigned>(n);
        continue;
      }
    } else {
      const unsigned long long mib = std::strtoull(argv[i], &end, 10);
      if (end && !*end && mib > 0 && mib <= 4096) {
        sizes.push_back(mib);
        continue;
      }
    }
    std::fprintf(stderr,
                 "usage: hexlane-transfer-bench [--uploads] [MiB ...]   (sizes 1 to 4096; default 16 64 256)\n"
                 "       hexlane-transfer-bench goal [--busy-per-core 1-8] [MiB ...]   (default 64 256)\n");
    return 2;
  }
  if (goalOnly && sizes.empty()) sizes = {64, 256};
  if (sizes.empty()) sizes = {16, 64, 256};
  hx::SetTransport(&hxt::DefaultTransport());
  // The local files live in memory when the system offers it (or where
  // HEXLANE_BENCH_DIR says), so that the disk's speed stays out of the
  // figures: the raw limits write nothing either.
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::error_code ec;
  if (const char* d = std::getenv("HEXLANE_BENCH_DIR"))
    base = d;
  else if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
    base = "/dev/shm";
  const std::filesystem::path dir = base / ("hexlane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::printf("local files in %s\n", base.c_str());
  if (uploadsOnly) {
    const bool met = PrintUploads(sizes, dir);
    std::filesystem::remove_all(dir);
    return met ? 0 : 1;
  }
  if (goalOnly) {
    PrintDownloadGoal(dir, sizes, busyPerCore);
    std::filesystem::remove_all(dir);
    return 0;
  }

  // The raw limits are measured at the start and the end of the run and
  // around each row's transfers; a row's ratios use the better of the two
  // measured around it, the marginal line the best of the whole run.
  double saw = RawStopAndWait(64 << 20);
  double stream = RawStreaming(64 << 20);
  std::printf("raw limits of loopback TCP (64 MiB each), before the transfers:\n");
  std::printf("  stop-and-wait 1041 B packet / 18 B answer: %8.1f MiB/s of payload\n", saw);
  std::printf("  streaming read in 1041 B pieces:           %8.1f MiB/s of payload\n\n", stream);
  const long rss0 = MaxRssMiB();
  std::vector<Row> rows;
  for (uint64_t mib : sizes) {
    const Row r = Measure(mib, dir);
    if (r.downResult || r.upResult) {
      std::printf("%8llu download result %d, upload result %d\n", static_cast<unsigned long long>(mib), r.downResult,
                  r.upResult);
      continue;
    }
    rows.push_back(r);
  }
  const double saw2 = RawStopAndWait(64 << 20), stream2 = RawStreaming(64 << 20);
  std::printf("after: stop-and-wait %.1f MiB/s, streaming %.1f MiB/s\n\n", saw2, stream2);
  saw = std::max(saw, saw2);
  stream = std::max(stream, stream2);
  std::printf("%6s %12s %8s %7s %8s %12s %8s %7s %8s %8s\n", "MiB", "download", "s/MiB", "s&w", "ratio", "upload",
              "s/MiB", "strm", "ratio", "max RSS");
  for (const Row& r : rows) {
    saw = std::max(saw, r.saw);
    stream = std::max(stream, r.stream);
    std::printf("%6llu %6.1f MiB/s %8.4f %7.1f %7.0f%% %6.1f MiB/s %8.4f %7.1f %7.0f%% %4ld MiB\n",
                static_cast<unsigned long long>(r.mib), r.down, r.downSec / r.mib, r.saw, 100 * r.down / r.saw, r.up,
                r.upSec / r.mib, r.stream, 100 * r.up / r.stream, r.rssAfterUp);
  }
  std::printf(
      "(s&w, strm: the raw limits in MiB/s measured just before and after the row's transfer, the better of "
      "the two)\n");
  if (rows.size() >= 2) {
    // Between the smallest and the largest size the fixed costs (the 100 ms
    // pause before a command's first packet, opening the port) cancel out.
    const Row& a = rows.front();
    const Row& b = rows.back();
    const uint64_t bytes = (b.mib - a.mib) << 20;
    const double down = MiBps(bytes, b.downSec - a.downSec), up = MiBps(bytes, b.upSec - a.upSec);
    std::printf(
        "\nmarginal, %llu to %llu MiB: download %.1f MiB/s (%.0f%% of the run's best stop-and-wait, %.1f), "
        "upload %.1f MiB/s (%.0f%% of the run's best streaming, %.1f)\n",
        static_cast<unsigned long long>(a.mib), static_cast<unsigned long long>(b.mib), down, 100 * down / saw, saw, up,
        100 * up / stream, stream);
  }
  std::printf(
      "\ntargets: download >= 70%% of stop-and-wait, upload >= 50%% of streaming; max RSS before the "
      "transfers %ld MiB\n",
      rss0);

  PrintUploads(sizes, dir);
  PrintDownloadGoal(dir, {64, 256}, busyPerCore);
  std::filesystem::remove_all(dir);
  return 0;
}
