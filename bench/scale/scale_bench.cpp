// Scale bench: the library with 1 to 2000 WiFi terminals on one listener,
// played by an epoll peer in a child process. For each count: resident
// memory, threads and descriptors per idle terminal; all terminals issuing
// commands at once (the peer answers at once; each command waits the
// protocol's 100 ms pause before it sends, so one terminal makes about ten a
// second), as rate and p99 latency relative to one terminal in the same run. Then one block and its
// acknowledgement through a port against the raw socket ping-pong with the
// same peer, and 2000 terminals busy in a child limited to a 2 GiB address
// space with glibc's default malloc settings. Each count also measures the
// process while every terminal is connected and idle: CPU and wake-ups a
// second.
//
//   hexlane-scale-bench [--max N] [--seconds S]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/terminal_port.h"
#include "bench/scale/command_rate.h"
#include "bench/scale/peer.h"
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "transport/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCommandMs = 100;  // the send pause: about what one command takes

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(s);
  return port;
}

int OpenListener() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = FreePort();
    if (HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0) == 0x9000) return port;
  }
  return 0;
}

std::vector<int32_t> Listed() {
  std::vector<int32_t> links(2100);
  const int32_t n = HXX_ListWifiTerminals(links.data(), nullptr, static_cast<int32_t>(links.size()));
  links.resize(static_cast<std::size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(links.size()))));
  return links;
}

bool WaitListed(std::size_t n, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Listed().size() != n) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The process's CPU seconds and context switches so far.
void ProcessUsage(double* cpuSec, long* switches) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  *cpuSec = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  *switches = u.ru_nvcsw + u.ru_nivcsw;
}

// An application thread with a small stack, so that 2000 of them fit a 2 GiB
// address space (a default stack reserves 8 MiB).
class AppThread {
 public:
  explicit AppThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t a;
    ::pthread_attr_init(&a);
    ::pthread_attr_setstacksize(&a, 128 << 10);
    started_ = ::pthread_create(&t_, &a, &AppThread::Run, this) == 0;
    ::pthread_attr_destroy(&a);
  }
  ~AppThread() {
    if (started_) ::pthread_join(t_, nullptr);
  }
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;
  bool Started() const { return started_; }

 private:
  static void* Run(void* self) {
    static_cast<AppThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t t_{};
  bool started_ = false;
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Round {
  int n = 0;
  double connectSec = 0;
  double kbPerTerminal = 0, threadsPerTerminal = 0, fdsPerTerminal = 0;
  int libraryThreads = 0;                           // the library's threads with the terminals connected
  double idleCpuMsPerSec = 0, idleWakesPerSec = 0;  // the whole process, while every terminal is idle
  double ratePerTerminal = 0, p99Ms = 0;
  long failures = 0;
};

// Terminals connect and sit idle (measured), then every one issues commands back to back.
bool RunRound(int n, double seconds, Round* out) {
  const int port = OpenListener();
  if (!port) return false;
  // Per terminal: what the listener's terminals add to the process with its listener open.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long kb0 = ResidentKb();
  const int threads0 = CountEntries("/proc/self/task");
  const int fds0 = CountEntries("/proc/self/fd");
  int control = -1, status = -1;
  const auto t0 = Clock::now();
  const pid_t peer = hxbench::StartPeer({port, n, 0, 0}, &control, &status);
  char ready = 0;
  const bool connected = peer > 0 && ::read(status, &ready, 1) == 1 && WaitListed(static_cast<std::size_t>(n), 120);
  out->n = n;
  out->connectSec = std::chrono::duration<double>(Clock::now() - t0).count();
  if (connected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settle
    out->kbPerTerminal = static_cast<double>(ResidentKb() - kb0) / n;
    out->threadsPerTerminal = static_cast<double>(CountEntries("/proc/self/task") - threads0) / n;
    // The listener's own threads count too: the bench's is only this one.
    out->libraryThreads = CountEntries("/proc/self/task") - 1;
    {
      // Idle: nothing is sent; what the process spends is the library's (and
      // this thread's one sleep).
      constexpr double kIdleSec = 2;
      double cpu0 = 0, cpu1 = 0;
      long sw0 = 0, sw1 = 0;
      ProcessUsage(&cpu0, &sw0);
      std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSec));
      ProcessUsage(&cpu1, &sw1);
      out->idleCpuMsPerSec = (cpu1 - cpu0) * 1000 / kIdleSec;
      out->idleWakesPerSec = static_cast<double>(sw1 - sw0) / kIdleSec;
    }
    // The two pipe ends to the peer are the bench's, not the library's.
    out->fdsPerTerminal = static_cast<double>(CountEntries("/proc/self/fd") - 2 - fds0) / n;
    const std::vector<int32_t> links = Listed();
    struct Sample {
      double startMs, latencyMs;  // start since go
    };
    std::vector<std::vector<Sample>> samples(links.size());
    std::atomic<long> failures{0};
    std::mutex goLock;
    std::condition_variable goCv;
    bool go = false;
    Clock::time_point t0;
    // The first half second is the ramp; the rate counts the commands that start in the window after it.
    const double fromMs = 500, toMs = 500 + seconds * 1000;
    std::vector<std::unique_ptr<AppThread>> apps;
    apps.reserve(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
      apps.push_back(std::make_unique<AppThread>([&, i] {
        {
          std::unique_lock<std::mutex> lock(goLock);
          goCv.wait(lock, [&] { return go; });
        }
        samples[i].reserve(static_cast<std::size_t>(toMs / kCommandMs) + 8);
        for (;;) {
          const auto s = Clock::now();
          const double startMs = std::chrono::duration<double, std::milli>(s - t0).count();
          if (startMs >= toMs) break;
          int32_t a = 0, b = 0;
          if (HX_GetPDTProtocolVer(links[i], &a, &b) != 0) ++failures;
          samples[i].push_back({startMs, std::chrono::duration<double, std::milli>(Clock::now() - s).count()});
        }
      }));
      if (!apps.back()->Started()) failures += 1000000;  // marks the round as not run in full
    }
    {
      std::lock_guard<std::mutex> lock(goLock);
      t0 = Clock::now();
      go = true;
    }
    goCv.notify_all();
    apps.clear();  // joins
    std::vector<double> all;
    double rateSum = 0;
    for (const auto& v : samples) rateSum += hxbench::CommandRate(v, fromMs, toMs, &all).perSecond;
    // A terminal without a command in the window counts as rate 0.
    out->ratePerTerminal = rateSum / n;
    out->p99Ms = Percentile(all, 0.99);
    out->failures = failures.load();
  }
  hxbench::StopPeer(peer, control, status);
  WaitListed(0, 60);
  HX_ClosePort(0x9000);
  return connected;
}

// Mean microseconds of one 1041-byte block out and its 18-byte acknowledgement
// back: through a port (the caller's send, the receive thread's wake-up, the
// command's wake-up) and over a plain blocking socket to the same peer.
bool BlockAndAck(int iterations, double* portUs, double* rawUs) {
  const int libPort = OpenListener();
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(raw, reinterpret_cast<sockaddr*>(&sa), &len);
  ::listen(raw, 4);
  int control = -1, status = -1;
  const pid_t peer = hxbench::StartPeer({libPort, 1, ntohs(sa.sin_port), 0}, &control, &status);
  char ready = 0;
  bool ok = peer > 0 && ::read(status, &ready, 1) == 1 && WaitListed(1, 30);
  const int rawFd = ok ? ::accept(raw, nullptr, nullptr) : -1;
  ::setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> block(1041, 0x5A);
  block[0] = static_cast<uint8_t>(block.size() & 0xFF);
  block[1] = static_cast<uint8_t>(block.size() >> 8);
  block[2] = 0;
  block[3] = 22;
  std::memcpy(&block[4], "0001", 4);
  block[8] = block[12] = 1;
  block[9] = block[10] = block[11] = block[13] = block[14] = block[15] = block[16] = 0;
  if (ok) {
    auto port = hx::theApp().FindPort(Listed()[0]);
    ok = port != nullptr;
    for (int round = 0; ok && round < 3; ++round) {  // alternating, so that drift hits both
      auto s = Clock::now();
      for (int i = 0; i < iterations && ok; ++i) ok = port->Commands().SendAcknowledged(block, true) == 0;
      const double p = std::chrono::duration<double, std::micro>(Clock::now() - s).count() / iterations;
      s = Clock::now();
      uint8_t ack[18];
      for (int i = 0; i < iterations && ok; ++i) {
        ok = ::send(rawFd, block.data(), block.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(block.size());
        std::size_t got = 0;
        while (ok && got < sizeof ack) {
          const ssize_t r = ::recv(rawFd, ack + got, sizeof ack - got, 0);
          ok = r > 0;
          got += r > 0 ? static_cast<std::size_t>(r) : 0;
        }
      }
      const double r = std::chrono::duration<double, std::micro>(Clock::now() - s).count() / iterations;
      if (round == 0 || p / r < *portUs / *rawUs) {
        *portUs = p;
        *rawUs = r;
      }
    }
  }
  if (rawFd >= 0) ::close(rawFd);
  ::close(raw);
  hxbench::StopPeer(peer, control, status);
  WaitListed(0, 30);
  HX_ClosePort(0x9000);
  return ok;
}

// In a child limited to 2 GiB of address space (what a 32-bit process has),
// with glibc's default malloc settings: one terminal, then 2000, each with
// an application thread of its own issuing commands back to back.
int ServeUnderAddressLimit(int n, double seconds) {
  const rlimit as{2ull << 30, 2ull << 30};
  if (::setrlimit(RLIMIT_AS, &as) != 0) return 10;
  Round one, all;
  if (!RunRound(1, seconds, &one)) return 12;
  const bool served = RunRound(n, seconds, &all);
  long vmPeakKb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmPeak:", 7) == 0) vmPeakKb = std::atol(line + 7);
    std::fclose(f);
  }
  const double ratio = one.ratePerTerminal > 0 ? all.ratePerTerminal / one.ratePerTerminal : 0;
  std::printf(
      "  2 GiB child: %s of %d terminals, busy at %.4f of one terminal's rate (limit 0.99), %ld failed commands, "
      "library threads %d, address space peak %.0f MiB, refused %d\n",
      served ? "all" : "NOT all", n, ratio, all.failures, all.libraryThreads, static_cast<double>(vmPeakKb) / 1024,
      HXX_GetRefusedConnections(nullptr, 0, nullptr));
  std::fflush(stdout);
  HX_CloseAllPort();
  return served && all.failures == 0 && ratio >= 0.99 ? 0 : 13;
}

}  // namespace

int main(int argc, char** argv) {
  int maxN = 2000;
  double seconds = 3;
  int addressLimitChild = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--max") == 0) maxN = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--address-limit-child") == 0) addressLimitChild = std::atoi(argv[i + 1]);
  }
  // The library and the peer each hold a descriptor per terminal.
  rlimit nofile{};
  ::getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &nofile);
  if (nofile.rlim_cur < static_cast<rlim_t>(maxN) + 200) {
    maxN = static_cast<int>(nofile.rlim_cur) - 200;
    std::printf("descriptor limit %lu: at most %d terminals\n", static_cast<unsigned long>(nofile.rlim_cur), maxN);
  }
  hx::SetTransport(&hxt::DefaultTransport());
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (addressLimitChild > 0) {
    const int rc = ServeUnderAddressLimit(addressLimitChild, seconds);
    hx::SetTransport(nullptr);
    return rc;
  }
  double portUs = 0, rawUs = 0;  // first, while the machine is quiet of our own load
  const bool blockOk = BlockAndAck(3000, &portUs, &rawUs);

  std::printf("scale bench: %.0f s of commands (about %d ms each) per count; ratios to N = 1 of this run\n", seconds,
              kCommandMs);
  std::printf("%6s %9s %10s %9s %9s %8s %9s %11s %9s %9s %8s\n", "N", "connect_s", "KB/term", "thr/term", "fd/term",
              "idle_cpu", "idle_wake", "rate/rate_1", "p99_ms", "p99/p99_1", "failed");
  std::vector<Round> rounds;
  for (int n : {1, 100, 500, 1000, 2000}) {
    if (n > maxN) break;
    Round r;
    if (!RunRound(n, seconds, &r)) {
      std::printf("%6d: terminals did not all connect\n", n);
      continue;
    }
    rounds.push_back(r);
    const Round& one = rounds.front();
    std::printf("%6d %9.2f %10.1f %9.3f %9.3f %8.2f %9.1f %11.4f %9.2f %9.4f %8ld\n", n, r.connectSec, r.kbPerTerminal,
                r.threadsPerTerminal, r.fdsPerTerminal, r.idleCpuMsPerSec, r.idleWakesPerSec,
                r.ratePerTerminal / one.ratePerTerminal, r.p99Ms, r.p99Ms / one.p99Ms, r.failures);
  }
  std::printf(
      "(idle_cpu: ms of CPU per second of the whole process, idle_wake: its context switches per second, "
      "while every terminal is connected and silent)\n");
  if (!rounds.empty()) {
    const Round& last = rounds.back();
    std::printf("idle, %d terminals: %.2f ms CPU/s (limit 2), %.1f wake-ups/s (limit 50): %s; library threads %d\n",
                last.n, last.idleCpuMsPerSec, last.idleWakesPerSec,
                last.idleCpuMsPerSec <= 2 && last.idleWakesPerSec <= 50 ? "met" : "NOT met", last.libraryThreads);
  }
  if (blockOk)
    std::printf("block+ack: port %.1f us, raw socket %.1f us, ratio %.2f\n", portUs, rawUs, portUs / rawUs);
  else
    std::printf("block+ack: failed\n");

  if (maxN >= 2000) {
    // A fresh process, so that nothing of this one's address space counts.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      // glibc's defaults: up to eight malloc arenas per core, each reserving
      // 64 MiB of address space on a 64-bit host.
      const std::string secs = std::to_string(seconds);
      ::execl("/proc/self/exe", argv[0], "--address-limit-child", "2000", "--seconds", secs.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    std::printf("  2 GiB child: %s (status %d)\n", WIFEXITED(st) && WEXITSTATUS(st) == 0 ? "all served" : "FAILED",
                WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  }
  HX_CloseAllPort();
  hx::SetTransport(nullptr);
  return 0;
}
