// The scale bench for 32-bit Windows: 1, 100 and 2000 WiFi terminals on one
// listener of hexlane.dll in this one process, all issuing commands.
// The terminals are the scale bench's peer, a program of its own
// (hexlane-scale-peer): for each count this prints "peer PORT N" and the
// script that runs the bench (scripts/bench-win32.sh) starts it. For each
// count: the library's threads with the terminals connected (against 2 + N),
// the connections refused, the rate and p99 latency of the commands against
// what the application's threads achieve on one terminal in the same run,
// and the address space in use with every terminal connected and the
// application's threads standing (a 32-bit process has 2 GiB).
//
// The application drives the terminals from a pool of threads (50 unless
// --app-threads T), each issuing commands to its share of the terminals in
// turn, as an application with a worker pool does: under wine every thread
// takes about 2 MiB of the 2 GiB whatever stack it asks for, so a thread per
// terminal does not fit. The commands block for the protocol's pause, so the
// ideal rate is one thread's rate on one terminal (the first count's) times
// the threads. The first count's window is at least 10 s, each other's long
// enough for every terminal to have two commands at that rate.
//
// The threads start spread over one command's time (that of the first
// count), as an application's independent workers are: started at one
// instant they would all send at once, be answered at once and queue for
// wine's one server process together, and they stay bunched for seconds.
// --together starts them at one instant all the same.
//
//   hexlane-scale-bench-win32.exe [--counts 1,100,2000] [--seconds S] [--app-threads T] [--together]
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/scale/command_rate.h"
#include "hexlane/hexlane.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kListener = 0x9000;
constexpr unsigned kAppStackBytes = 64 * 1024;  // asked for; wine reserves about 2 MiB a thread regardless
constexpr int kDefaultAppThreads = 50;
constexpr double kMinRateRatio = 0.99, kMaxP99Ratio = 1.05;
// The first count sets the measure of the rest; at ten commands a second its
// p99 needs about a hundred of them to be more than its slowest one.
constexpr double kFirstWindowSec = 10;
constexpr double kAddressLimitMiB = 1024;  // "well under" the 2 GiB of a 32-bit process: half of it

int ThreadCount() {
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

double MaxAddressMiB() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return static_cast<double>(reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress) + 1) / (1024.0 * 1024.0);
}

// The address space in use: all of it less what reservations can still take.
// VirtualQuery cannot tell: wine reports the free parts of its own reserved
// ranges (three quarters of the space at start) as MEM_RESERVE, yet hands
// them out. Every free piece is reserved for a moment, so this runs only
// while nothing else allocates.
double AddressSpaceUsedMiB() {
  std::vector<void*> taken;
  std::size_t free = 0;
  for (std::size_t size = std::size_t{1} << 30; size >= 64 * 1024;) {
    if (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
      taken.push_back(p);
      free += size;
    } else {
      size /= 2;
    }
  }
  for (void* p : taken) VirtualFree(p, 0, MEM_RELEASE);
  return MaxAddressMiB() - static_cast<double>(free) / (1024.0 * 1024.0);
}

int FreePort() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  closesocket(s);
  return port;
}

int OpenListener() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = FreePort();
    if (HX_OpenPort(HX_PORT_WIFI, port, 0x7F000001, 0, 0, 0, 0, 0, 0) == kListener) return port;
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
    Sleep(5);
  }
  return true;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Sample {
  double startMs, latencyMs;  // start since go
  std::size_t terminal;       // index into the round's terminals
};

struct Busy {
  HANDLE go = nullptr;       // the window starts
  HANDLE release = nullptr;  // the threads may end: the address space has been measured
  Clock::time_point t0;
  double toMs = 0;
  volatile LONG finished = 0;
  volatile LONG failures = 0;
};

// One of the application's threads: commands to its terminals in turn.
struct App {
  Busy* busy;
  double startDelayMs = 0;  // after the go, before the first command
  std::vector<std::size_t> terminals;
  const std::vector<int32_t>* links;
  std::vector<Sample> samples;
};

DWORD WINAPI AppThread(void* arg) {
  auto* app = static_cast<App*>(arg);
  Busy& b = *app->busy;
  WaitForSingleObject(b.go, INFINITE);
  if (app->startDelayMs > 0) Sleep(static_cast<DWORD>(app->startDelayMs));
  for (std::size_t k = 0; !app->terminals.empty(); ++k) {
    const auto s = Clock::now();
    const double startMs = std::chrono::duration<double, std::milli>(s - b.t0).count();
    if (startMs >= b.toMs) break;
    const std::size_t t = app->terminals[k % app->terminals.size()];
    int32_t first = 0, second = 0;
    if (HX_GetPDTProtocolVer((*app->links)[t], &first, &second) != 0) InterlockedIncrement(&b.failures);
    app->samples.push_back({startMs, std::chrono::duration<double, std::milli>(Clock::now() - s).count(), t});
  }
  InterlockedIncrement(&b.finished);
  WaitForSingleObject(b.release, INFINITE);
  return 0;
}

struct Round {
  int n = 0;
  int served = 0;
  double connectSec = 0;
  int libThreads = 0;
  int refused = 0;
  double rate = 0, p99Ms = 0, addressMiB = 0;  // rate: commands a second of all terminals
  int busyTerminals = 0;                       // those that had a command in the window
  long failures = 0;
  int appThreads = 0;
  double windowSec = 0;
};

// The terminals busy for the window from the application's threads; then,
// with the threads still standing, the address space. threadRate: one
// thread's commands a second on one terminal, 0 while unknown; together:
// every thread starts at the go, not spread over one command's time.
void Drive(const std::vector<int32_t>& links, int maxAppThreads, double seconds, double threadRate, bool together,
           Round* out) {
  Busy busy;
  busy.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  busy.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<App> apps(std::min<std::size_t>(links.size(), static_cast<std::size_t>(maxAppThreads)));
  if (threadRate > 0)
    seconds =
        std::max(seconds, 2 * static_cast<double>(links.size()) / (threadRate * static_cast<double>(apps.size())));
  else
    seconds = std::max(seconds, kFirstWindowSec);
  out->windowSec = seconds;
  // The first half second is the ramp; the rate counts the commands that start in the window after it.
  const double fromMs = 500;
  busy.toMs = 500 + seconds * 1000;
  for (std::size_t i = 0; i < links.size(); ++i) apps[i % apps.size()].terminals.push_back(i);
  // Well inside the ramp: one command takes about a tenth of it.
  if (threadRate > 0 && !together)
    for (std::size_t i = 0; i < apps.size(); ++i)
      apps[i].startDelayMs = 1000 / threadRate * static_cast<double>(i) / static_cast<double>(apps.size());
  std::vector<HANDLE> threads;
  for (App& a : apps) {
    a.busy = &busy;
    a.links = &links;
    a.samples.reserve(static_cast<std::size_t>(busy.toMs / 100) + 8);
    const HANDLE h = CreateThread(nullptr, kAppStackBytes, AppThread, &a, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) break;
    threads.push_back(h);
  }
  // A thread that did not start leaves its terminals to the others.
  for (std::size_t i = threads.size(); !threads.empty() && i < apps.size(); ++i)
    for (std::size_t t : apps[i].terminals) apps[t % threads.size()].terminals.push_back(t);
  out->appThreads = static_cast<int>(threads.size());
  busy.t0 = Clock::now();
  SetEvent(busy.go);
  while (busy.finished < static_cast<LONG>(threads.size())) Sleep(10);
  out->addressMiB = AddressSpaceUsedMiB();
  SetEvent(busy.release);
  for (HANDLE h : threads) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(busy.go);
  CloseHandle(busy.release);
  // The rate of all terminals: each application thread's own (command_rate.h), summed.
  std::vector<double> all;
  std::vector<char> had(links.size(), 0);
  out->rate = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    out->rate += hxbench::CommandRate(apps[i].samples, fromMs, busy.toMs, &all).perSecond;
    for (const Sample& x : apps[i].samples)
      if (x.startMs >= fromMs && x.startMs < busy.toMs) had[x.terminal] = 1;
  }
  out->p99Ms = Percentile(all, 0.99);
  out->busyTerminals = static_cast<int>(std::count(had.begin(), had.end(), 1));
  out->failures = busy.failures;
}

bool RunRound(int n, int maxAppThreads, double seconds, double threadRate, bool together, int baseThreads, Round* out) {
  out->n = n;
  const int refused0 = HXX_GetRefusedConnections(nullptr, 0, nullptr);
  const int port = OpenListener();
  if (!port) return false;
  const auto t0 = Clock::now();
  std::printf("peer %d %d\n", port, n);
  std::fflush(stdout);
  // Until every terminal is served or refused, or nothing has changed for 30 s.
  auto end = Clock::now() + std::chrono::seconds(30);
  for (std::size_t seen = 0;;) {
    const std::size_t now =
        Listed().size() + static_cast<std::size_t>(HXX_GetRefusedConnections(nullptr, 0, nullptr) - refused0);
    if (now >= static_cast<std::size_t>(n)) break;
    if (now != seen) end = Clock::now() + std::chrono::seconds(30);
    if (Clock::now() > end) break;
    seen = now;
    Sleep(5);
  }
  out->connectSec = std::chrono::duration<double>(Clock::now() - t0).count();
  out->served = static_cast<int>(Listed().size());
  const bool connected = out->served > 0;
  if (connected) {
    Sleep(300);  // settle
    out->libThreads = ThreadCount() - baseThreads;
    Drive(Listed(), maxAppThreads, seconds, threadRate, together, out);
  }
  out->refused = HXX_GetRefusedConnections(nullptr, 0, nullptr) - refused0;
  HX_ClosePort(kListener);  // the peer ends once its terminals are closed
  WaitListed(0, 60);
  return connected;
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 100, 2000};
  double seconds = 3;
  int maxAppThreads = kDefaultAppThreads;
  bool together = false;
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--together") == 0) {
      together = true;
    } else if (value && std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atof(argv[++i]);
    } else if (value && std::strcmp(argv[i], "--app-threads") == 0) {
      maxAppThreads = std::max(1, std::atoi(argv[++i]));
    } else if (value && std::strcmp(argv[i], "--counts") == 0) {
      counts.clear();
      for (const char* p = argv[++i]; *p;) {
        counts.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    }
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  const int baseThreads = ThreadCount();
  std::printf(
      "scale bench (32-bit Windows): at least %.0f s of commands per count from up to %d application threads; "
      "rate against the ideal (one thread's rate on one terminal x threads), p99 against one terminal's, of this "
      "run; threads started %s\n",
      seconds, maxAppThreads, together ? "at one instant" : "spread over one command's time");
  std::printf("address space in use before the library's first call: %.0f MiB of %.0f\n", AddressSpaceUsedMiB(),
              MaxAddressMiB());
  std::printf("%6s %7s %9s %12s %8s %8s %8s %7s %11s %9s %9s %8s %15s\n", "N", "served", "connect_s", "lib_threads",
              "refused", "app_thr", "window_s", "busy", "rate/ideal", "p99_ms", "p99/p99_1", "failed", "addr_MiB");
  std::fflush(stdout);
  std::vector<Round> rounds;
  int rc = 0;
  for (int n : counts) {
    Round r;
    const double threadRate =
        rounds.empty() || rounds.front().appThreads == 0 ? 0 : rounds.front().rate / rounds.front().appThreads;
    if (!RunRound(n, maxAppThreads, seconds, threadRate, together, baseThreads, &r) || r.served < n) rc = 1;
    if (r.served == 0) {
      std::printf("%6d: no terminal served (%d refused)\n", n, r.refused);
      std::fflush(stdout);
      continue;
    }
    rounds.push_back(r);
    // The first round's one thread on one terminal: what each application thread can do.
    const Round& one = rounds.front();
    const double ideal = one.appThreads > 0 ? one.rate / one.appThreads * r.appThreads : 0;
    const double rateRatio = ideal > 0 ? r.rate / ideal : 0, p99Ratio = one.p99Ms > 0 ? r.p99Ms / one.p99Ms : 0;
    std::printf("%6d %7d %9.2f %5d (<=%4d) %8d %8d %8.1f %7d %11.4f %9.2f %9.4f %8ld %6.0f (<=%4.0f)\n", n, r.served,
                r.connectSec, r.libThreads, 2 + n, r.refused, r.appThreads, r.windowSec, r.busyTerminals, rateRatio,
                r.p99Ms, p99Ratio, r.failures, r.addressMiB, kAddressLimitMiB);
    std::printf(
        "        all served, none refused: %s; every terminal busy: %s; rate >= %.2f: %s; p99 <= %.2f: %s; "
        "library threads <= 2 + N: %s; address space: %s\n",
        Verdict(r.served == n && r.refused == 0), Verdict(r.busyTerminals == n && r.failures == 0), kMinRateRatio,
        Verdict(rateRatio >= kMinRateRatio), kMaxP99Ratio, Verdict(p99Ratio <= kMaxP99Ratio),
        Verdict(r.libThreads <= 2 + n), Verdict(r.addressMiB <= kAddressLimitMiB));
    std::fflush(stdout);
  }
  int32_t why[HX_REFUSED_REASONS] = {};
  if (HXX_GetRefusedConnections(why, HX_REFUSED_REASONS, nullptr) > 0)
    std::printf("refused in all: %d for no thread, %d no descriptor, %d no memory, %d table full\n",
                why[HX_REFUSED_NO_THREAD], why[HX_REFUSED_NO_DESCRIPTOR], why[HX_REFUSED_NO_MEMORY],
                why[HX_REFUSED_TABLE_FULL]);
  HX_CloseAllPort();
  std::printf("done\n");
  std::fflush(stdout);
  WSACleanup();
  return rc;
}
