// Memory beyond the start of a call, for a large file: a download (plain,
// one of a batch, scrambled, firmware) over loopback TCP to a minimal
// terminal that acknowledges, an upload that terminal streams,
// HX_EncryptFile and HX_ConvertFile. Each call's figure is its
// peak resident memory (VmHWM, reset before the call through clear_refs)
// minus the resident memory at its start, against the 16 MiB limit.
// Encrypt's speed is set against cp of the same file in the same run (the
// better of two runs each), convert's as MiB/s. --large first downloads a
// sparse 3 GiB file in a child process limited to a 2 GiB address space,
// which a file held whole could never fit.
//
//   hexlane-memory-bench [MiB] [--address-space MiB] [--tools-only] [--large]   (default 1024 MiB)
//   HEXLANE_BENCH_DIR: the folder of the files (default the temp folder)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// In host byte order: the sockets here convert it with htonl, while HX_OpenPort gets it as it
// stands.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr double kLimitMiB = 16;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  // The colon must follow the name directly, so a longer field with the same beginning does not
  // match. atol skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  // No such field, or the file could not be read.
  return -1;
}
// Writing 5 sets the peak resident size back to the current one. The flush comes before good()
// because a refused write shows only once the buffer reaches the kernel.
bool ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return f.good();
}

// The peak beyond the start of f, in MiB; f's result in *result.
double MemoryBeyondStart(const std::function<int32_t()>& f, int32_t* result, double* seconds) {
  if (!ResetPeak()) std::printf("(cannot reset the peak: the figure counts from the program's start)\n");
  // Read after the reset and before the call, so that memory already resident is not charged to f.
  // With 20480 KiB here and a peak of 30720 KiB the result is 10 MiB.
  const long start = StatusKiB("VmRSS");
  const auto t0 = Clock::now();
  *result = f();
  *seconds = Seconds(t0);
  return (StatusKiB("VmHWM") - start) / 1024.0;
}

// A TCP read can return less than was asked for, so this loops until n bytes are in. End of stream
// and an error both give false.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
// MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE would
// end the whole benchmark.
bool WriteFull(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
// Little-endian. The top byte is widened to unsigned first, since shifting it as an int could
// reach the sign bit.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the 17 bytes that start each packet. The length counts these bytes too, so a packet with
// one byte of data has length 18; length, total and seq are little-endian.
void Header(uint8_t* p, uint32_t length, uint8_t cls, uint8_t cmd, uint32_t total, uint32_t seq) {
  p[0] = static_cast<uint8_t>(length);
  p[1] = static_cast<uint8_t>(length >> 8);
  p[2] = cls;
  p[3] = cmd;
  std::memcpy(p + 4, "0001", 4);
  PutU32(p + 8, total);
  PutU32(p + 12, seq);
  p[16] = 0;
}

// Acknowledges every command-9 and command-23 packet and reports a firmware
// image installed after its last one; counts the data bytes it got. Answers
// a command-8 request with `upload` bytes in 1024-byte packets.
class Terminal {
 public:
  // Takes over fd, which the destructor closes. The thread starts in the body, when fd_, upload_
  // and received_ are already set.
  Terminal(int fd, uint64_t upload) : fd_(fd), upload_(upload) {
    thread_ = std::thread([this] { Run(); });
  }
  // The shutdown wakes a thread blocked in read or send, so the join can finish. The descriptor is
  // closed only after the join; closed earlier, its number could be reused while the thread still
  // works on it.
  ~Terminal() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Reads and clears in one step, so the next download counts from zero.
  uint64_t TakeReceived() { return received_.exchange(0); }

 private:
  void Run() {
    uint8_t p[17 + 1024 + 16];
    for (;;) {
      if (!ReadFull(fd_, p, 17)) return;
      const uint32_t len = p[0] | (p[1] << 8);
      // The lower bound is tested first because len - 17 is unsigned and would wrap for a shorter
      // length. The upper bound keeps the rest of the packet inside p. A length outside these
      // bounds ends the thread, as no packet boundary can be found after it.
      if (len < 17 || len > sizeof p || !ReadFull(fd_, p + 17, len - 17)) return;
      if (p[2] == 0 && p[3] == 8) {
        if (!Stream()) return;
        continue;
      }
      // Other packets have been read whole by now, so they can be dropped without an answer and
      // the stream stays in step.
      if (p[2] != 0 || (p[3] != 9 && p[3] != 23)) continue;
      const uint32_t total = GetU32(p + 8), seq = GetU32(p + 12);
      // The first command-9 packet is left out of the count and every command-23 packet is in it,
      // so that the total can be compared with the file's size.
      if (p[3] == 23 || seq > 1) received_ += len - 17;
      uint8_t out[18 + 18];
      // The acknowledgement repeats the command, total and seq under class 1, with a single zero
      // byte as its data.
      Header(out, 18, 1, p[3], total, seq);
      out[17] = 0;
      size_t n = 18;
      // After the last firmware packet a second 18-byte packet follows in the same write, this one
      // of class 0. It starts at out[18], so its one data byte is out[35].
      if (p[3] == 23 && seq == total) {
        Header(out + 18, 18, 0, 23, 1, 1);
        out[35] = 0;
        n = 36;
      }
      if (!WriteFull(fd_, out, n)) return;
    }
  }

  // The packet count is rounded up: 1025 bytes make two packets, the second with one byte. With
  // upload_ at 0 nothing is sent. The packets go out without waiting for answers in between.
  bool Stream() {
    const auto total = static_cast<uint32_t>((upload_ + 1023) / 1024);
    std::vector<uint8_t> out;
    // A full packet is 17 + 1024 = 1041 bytes. The buffer is sent once it holds 63 of them, so it
    // never outgrows the 64 reserved. This thread lives in the measured process, so whatever it
    // holds counts in the upload's figure; about 65 KiB hardly shows.
    out.reserve(64 * 1041);
    uint64_t left = upload_;
    for (uint32_t seq = 1; seq <= total; ++seq) {
      const size_t m = left < 1024 ? static_cast<size_t>(left) : 1024;
      const size_t at = out.size();
      // Fills the packet with the low byte of its seq; the header then overwrites the first 17
      // bytes.
      out.resize(at + 17 + m, static_cast<uint8_t>(seq));
      Header(out.data() + at, static_cast<uint32_t>(17 + m), 0, 8, total, seq);
      left -= m;
      if (out.size() >= 63 * 1041 || seq == total) {
        if (!WriteFull(fd_, out.data(), out.size())) return false;
        out.clear();
      }
    }
    return true;
  }

  int fd_;
  uint64_t upload_;
  // Atomic because the terminal's thread adds to it while the main thread takes it.
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Binding with port 0 lets the system choose a free port. It is released again before the return,
// so another process can take it first; Connection therefore tries again with a new one.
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

// The library's listener with the terminal connected to it.
struct Connection {
  // Stays 0 when no attempt succeeded.
  int32_t link = 0;
  std::unique_ptr<Terminal> terminal;
  explicit Connection(uint64_t upload) {
    for (int attempt = 0; attempt < 20 && !link; ++attempt) {
      const int port = FreePort();
      // A result of 0 counts as a failed open and leads to another port.
      if (HX_OpenPort(3, port, static_cast<int32_t>(kLoopback), 0, 0, 0, 0, 0, 0) == 0) continue;
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(kLoopback);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        continue;
      }
      // Without this, the small acknowledgements could be held back to be joined with later data,
      // which would slow the downloads.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The terminal owns fd from here on. A later attempt replaces it, which ends the earlier
      // thread and closes its socket.
      terminal = std::make_unique<Terminal>(fd, upload);
      // The library needs some time to list the new connection: 4000 polls with 500 microseconds
      // between them wait about two seconds before the next attempt.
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
  // The library's ports close first, while the terminal is still there; then the reset joins its
  // thread.
  ~Connection() {
    HX_CloseAllPort();
    terminal.reset();
  }
};

// A file of size bytes: CR LF records of three delimited fields.
bool MakeRecords(const fs::path& p, uint64_t size) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  std::string piece;
  for (unsigned i = 0; piece.size() < (1 << 20); ++i)
    piece += std::to_string(i) + ";ABCDEFGH some text;" + std::to_string(i % 977) + "\r\n";
  // Cut to exactly 1 MiB and written again and again, so a record may be split where two pieces
  // meet. Only this piece is held in memory, whatever the file's size.
  piece.resize(1 << 20);
  bool ok = true;
  for (uint64_t left = size; left && ok; left -= std::min<uint64_t>(left, piece.size()))
    ok = std::fwrite(piece.data(), 1, static_cast<size_t>(std::min<uint64_t>(left, piece.size())), f) ==
         std::min<uint64_t>(left, piece.size());
  // fclose stands first so that it runs even after a failed write; its result also catches an
  // error in flushing the last buffered bytes.
  return std::fclose(f) == 0 && ok;
}

// A sparse file of 3 GiB downloaded in a child limited to a 2 GiB address
// space (the library started only in the child); its result, the bytes the
// terminal got, and the child's address-space peak.
bool LargeDownload(const fs::path& base) {
  constexpr uint64_t kBytes = uint64_t{3} << 30;
  constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
  const fs::path src = base / ("hexlane-memory-bench-large-" + std::to_string(::getpid()) + ".dat");
  // Output still buffered here would be copied into the child and printed twice.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child alone, because a lowered hard limit cannot normally be raised again and the
    // parent's measurements follow.
    const rlimit r{kAddressSpace, kAddressSpace};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
    std::error_code ec;
    { std::ofstream(src, std::ios::binary).put('\0'); }
    // Growing the file past its single written byte allocates no blocks for the rest, which reads
    // as zeros, so the 3 GiB take almost no space.
    fs::resize_file(src, kBytes, ec);
    if (ec) _exit(4);
    hx::SetTransport(&hxt::DefaultTransport());
    int32_t result = 0;
    uint64_t received = 0;
    double sec = 0;
    {
      Connection c(0);
      const auto t0 = Clock::now();
      result = HX_DownloadFile(c.link, src.c_str(), "LARGE.DAT", 0, 0);
      sec = Seconds(t0);
      // Taken while the connection exists: the end of this block destroys the terminal and its
      // count.
      received = c.terminal->TakeReceived();
    }
    fs::remove(src, ec);
    std::printf(
        "3 GiB sparse file downloaded under a 2 GiB address space: result %d, %llu of %llu bytes arrived, "
        "%.1f MiB/s, address space peak %.0f MiB, resident peak %.0f MiB\n",
        result, static_cast<unsigned long long>(received), static_cast<unsigned long long>(kBytes),
        sec > 0 ? kBytes / sec / (1 << 20) : 0.0, StatusKiB("VmPeak") / 1024.0, StatusKiB("VmHWM") / 1024.0);
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors inherited from the parent, and also the
    // flushing of stdout, hence the fflush above. The statuses 3 and 4 mean that the limit or the
    // file could not be set up.
    _exit(result == 0 && received == kBytes ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a child ended by a signal and a nonzero status all count as failure.
  const bool ok = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) std::printf("the 3 GiB download under a 2 GiB address space failed (status %d)\n", status);
  std::error_code ec;
  // A child that ended early leaves the file behind. The name was built before the fork, so both
  // processes mean the same path.
  fs::remove(src, ec);
  return ok;
}

// One row of the table; result is -1 where a call reported success but the number of bytes did not
// match.
struct Line {
  const char* what;
  double mib, seconds;
  int32_t result;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  long addressSpace = 0;
  bool downloads = true, large = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tools-only") == 0) {
      downloads = false;
    } else if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else if (std::strcmp(argv[i], "--address-space") == 0 && i + 1 < argc) {
      addressSpace = std::atol(argv[++i]);
    } else {
      char* end = nullptr;
      mib = std::strtoull(argv[i], &end, 10);
      // *end rejects trailing text such as 12x. The upper bound keeps the size in bytes below 4
      // GiB: 4095 MiB are 4293918720 bytes. An --address-space without a value also ends here, as
      // it is no number.
      if (!end || *end || mib == 0 || mib > 4095) {
        std::fprintf(stderr,
                     "usage: hexlane-memory-bench [MiB] [--address-space MiB] [--tools-only] [--large]   (1 to 4095 "
                     "MiB)\n");
        return 2;
      }
    }
  }
  fs::path base = fs::temp_directory_path();
  if (const char* d = std::getenv("HEXLANE_BENCH_DIR")) base = d;
  // Before this process starts the library: the child must start it afresh.
  const bool largeOk = !large || LargeDownload(base);
  // Comes after the large download, since a child inherits its parent's limit. If the limit cannot
  // be set, the run goes on without it.
  if (addressSpace > 0) {
    const rlimit r{static_cast<rlim_t>(addressSpace) << 20, static_cast<rlim_t>(addressSpace) << 20};
    if (setrlimit(RLIMIT_AS, &r) != 0) std::perror("setrlimit");
  }
  hx::SetTransport(&hxt::DefaultTransport());
  const fs::path dir = base / ("hexlane-memory-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path src = dir / "source.dat", scrambled = dir / "scrambled.dat", out = dir / "out.dat";
  std::printf("%llu MiB files in %s", static_cast<unsigned long long>(mib), dir.c_str());
  if (addressSpace > 0) std::printf(", address space limited to %ld MiB", addressSpace);
  std::printf("\n");
  if (!MakeRecords(src, mib << 20)) {
    std::printf("cannot write the source\n");
    return 1;
  }
  const uint64_t bytes = mib << 20;
  std::vector<Line> lines;
  int32_t r = 0;
  double sec = 0;
  if (downloads) {
    // The terminal streams as many bytes as the source holds, so the one size checks both
    // directions.
    Connection c(bytes);
    const auto download = [&](const char* what, const std::function<int32_t()>& f) {
      const double m = MemoryBeyondStart(f, &r, &sec);
      // Success is accepted only if the terminal got exactly the file's bytes.
      if (r == 0 && c.terminal->TakeReceived() != bytes) r = -1;
      lines.push_back({what, m, sec, r});
    };
    download("HX_DownloadFile", [&] { return HX_DownloadFile(c.link, src.c_str(), "BENCH.DAT", 0, 0); });
    download("HX_DownloadMultiFile",
             [&] { return HX_DownloadMultiFile(c.link, src.c_str(), "BENCH.DAT", 0, 1, 1, 0); });
    // Not measured: it only prepares the input for the next download.
    HX_EncryptFile(src.c_str(), scrambled.c_str());
    download("HX_DownloadEncryptFile",
             [&] { return HX_DownloadEncryptFile(c.link, scrambled.c_str(), "BENCH.DAT", 0, 0); });
    download("HX_UpgradeFW", [&] { return HX_UpgradeFW(c.link, src.c_str(), 0); });
    const double m = MemoryBeyondStart([&] { return HX_UploadFile(c.link, "BENCH.DAT", out.c_str(), 0); }, &r, &sec);
    std::error_code ec;
    // On an error file_size returns the largest possible value, so a missing output also counts as
    // a mismatch.
    if (r == 0 && fs::file_size(out, ec) != bytes) r = -1;
    fs::remove(out, ec);
    lines.push_back({"HX_UploadFile", m, sec, r});
  }
  // With --tools-only the file was never made; removing a missing file is not an error.
  fs::remove(scrambled);
  double cp = 0, encrypt = 0;
  double encryptMiB = 0;
  // The two rounds keep the shortest time of each but the highest memory figure, as the limit has
  // to hold in both.
  for (int round = 0; round < 2; ++round) {
    const std::string command = "cp '" + src.string() + "' '" + out.string() + "'";
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = Seconds(t0);
    if (rc == 0 && (cp == 0 || s < cp)) cp = s;
    // Removed so that the encryption creates its output anew, as cp did.
    fs::remove(out);
    encryptMiB =
        std::max(encryptMiB, MemoryBeyondStart([&] { return HX_EncryptFile(src.c_str(), out.c_str()); }, &r, &sec));
    if (r == 0 && (encrypt == 0 || sec < encrypt)) encrypt = sec;
    fs::remove(out);
  }
  lines.push_back({"HX_EncryptFile", encryptMiB, encrypt, r});
  const double convertMiB = MemoryBeyondStart(
      [&] { return HX_ConvertFile(src.c_str(), out.c_str(), ';', nullptr, 3, 0, "8,12,4"); }, &r, &sec);
  lines.push_back({"HX_ConvertFile", convertMiB, sec, r});
  fs::remove_all(dir);

  std::printf("\n%-24s %8s %14s %10s %8s\n", "call", "result", "beyond start", "limit", "MiB/s");
  bool within = true;
  for (const Line& l : lines) {
    std::printf("%-24s %8d %10.1f MiB %6.0f MiB %8.1f%s\n", l.what, l.result, l.mib, kLimitMiB,
                l.seconds > 0 ? mib / l.seconds : 0.0, l.result == 0 && l.mib <= kLimitMiB ? "" : "   (missed)");
    // One call that fails or passes the limit makes the whole run count as missed.
    within = within && l.result == 0 && l.mib <= kLimitMiB;
  }
  // The speed ratio is the inverse of the times: cp in 2 s and encrypt in 2.5 s give 0.80x.
  if (cp > 0 && encrypt > 0)
    std::printf("\nencrypt %.1f MiB/s, cp %.1f MiB/s of the same file: %.2fx cp (goal: at least 0.80x)\n",
                mib / encrypt, mib / cp, cp / encrypt);
  // sec and r still hold the conversion's values here, so a measurement added after it must not
  // reuse them.
  if (cp > 0 && sec > 0 && r == 0)
    std::printf("convert %.1f MiB/s: %.2fx cp of the same file (goal: no slower than before)\n", mib / sec, cp / sec);
  std::printf("memory beyond start %s the %.0f MiB limit\n", within ? "within" : "NOT within", kLimitMiB);
  // The exit status depends on results and memory only; a missed speed goal is just printed.
  return within && largeOk ? 0 : 1;
}
