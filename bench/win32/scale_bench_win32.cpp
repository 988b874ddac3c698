// The scale bench for 32-bit Windows: 1, 100 and 2000 WiFi terminals on one
// listener of hexlane.dll in this one process, all issuing commands at once.
// The terminals are the scale bench's peer, a program of its own
// (hexlane-scale-peer): for each count this prints "peer PORT N" and the
// script that runs the bench (scripts/bench-win32.sh) starts it. For each
// count: the library's threads with the terminals connected (against 2 + N),
// the connections refused, the rate and p99 latency of the commands relative
// to one terminal in the same run, and the address space in use while all
// are busy (a 32-bit process has 2 GiB).
//
// Where the process cannot hold a thread of the bench per terminal (or with
// --app-threads T), the bench's threads take turns over the terminals and
// the rate per terminal falls accordingly.
//
//   hexlane-scale-bench-win32.exe [--counts 1,100,2000] [--seconds S] [--app-threads T]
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

#include "hexlane/hexlane.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kListener = 0x9000;
constexpr unsigned kAppStackBytes = 64 * 1024;  // the bench's own threads, one per terminal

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

// Reserved and committed address space of this process.
double AddressSpaceMiB() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  auto* p = static_cast<char*>(si.lpMinimumApplicationAddress);
  auto* end = static_cast<char*>(si.lpMaximumApplicationAddress);
  std::size_t used = 0;
  MEMORY_BASIC_INFORMATION m;
  while (p < end && VirtualQuery(p, &m, sizeof m) == sizeof m) {
    if (m.State != MEM_FREE) used += m.RegionSize;
    p = static_cast<char*>(m.BaseAddress) + m.RegionSize;
  }
  return static_cast<double>(used) / (1024.0 * 1024.0);
}

double MaxAddressMiB() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return static_cast<double>(reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress) + 1) / (1024.0 * 1024.0);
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
};

struct Busy {
  HANDLE go = nullptr;
  Clock::time_point t0;
  double toMs = 0;
  volatile LONG failures = 0;
};

// One of the bench's threads: commands to its terminals in turn (one terminal
// each unless threads ran short).
struct App {
  Busy* busy;
  std::vector<int32_t> links;
  std::vector<Sample> samples;
};

DWORD WINAPI AppThread(void* arg) {
  auto* app = static_cast<App*>(arg);
  Busy& b = *app->busy;
  WaitForSingleObject(b.go, INFINITE);
  for (std::size_t k = 0;; ++k) {
    const auto s = Clock::now();
    const double startMs = std::chrono::duration<double, std::milli>(s - b.t0).count();
    if (startMs >= b.toMs || app->links.empty()) break;
    int32_t first = 0, second = 0;
    if (HX_GetPDTProtocolVer(app->links[k % app->links.size()], &first, &second) != 0)
      InterlockedIncrement(&b.failures);
    app->samples.push_back({startMs, std::chrono::duration<double, std::milli>(Clock::now() - s).count()});
  }
  return 0;
}

struct Round {
  int n = 0;
  int served = 0;
  double connectSec = 0;
  int libThreads = 0;
  int refused = 0;
  double rate = 0, p99Ms = 0, addressMiB = 0;
  long failures = 0;
  int appThreads = 0;
};

bool RunRound(int n, int maxAppThreads, double seconds, int baseThreads, Round* out) {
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
    const std::vector<int32_t> links = Listed();
    Busy busy;
    busy.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The first half second is the ramp; the rate counts the commands that start in the window after it.
    const double fromMs = 500;
    busy.toMs = 500 + seconds * 1000;
    // One thread per terminal, unless the process cannot hold that many.
    std::vector<App> apps(std::min<std::size_t>(links.size(), static_cast<std::size_t>(maxAppThreads)));
    std::vector<HANDLE> threads;
    for (App& a : apps) {
      a.busy = &busy;
      const HANDLE h = CreateThread(nullptr, kAppStackBytes, AppThread, &a, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (!h) break;
      threads.push_back(h);
    }
    out->appThreads = static_cast<int>(threads.size());
    for (std::size_t i = 0; i < links.size() && !threads.empty(); ++i)
      apps[i % threads.size()].links.push_back(links[i]);
    for (App& a : apps) a.samples.reserve(static_cast<std::size_t>(busy.toMs / 100) + 8);
    busy.t0 = Clock::now();
    SetEvent(busy.go);
    Sleep(static_cast<DWORD>(busy.toMs / 2));
    out->addressMiB = AddressSpaceMiB();
    for (HANDLE h : threads) {
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
    }
    CloseHandle(busy.go);
    std::vector<double> all;
    long commands = 0;
    for (const App& a : apps)
      for (const Sample& x : a.samples)
        if (x.startMs >= fromMs && x.startMs < busy.toMs) {
          ++commands;
          all.push_back(x.latencyMs);
        }
    out->rate = static_cast<double>(commands) / seconds / static_cast<double>(links.size());
    out->p99Ms = Percentile(all, 0.99);
    out->failures = busy.failures;
  }
  out->refused = HXX_GetRefusedConnections(nullptr, 0, nullptr) - refused0;
  HX_ClosePort(kListener);  // the peer ends once its terminals are closed
  WaitListed(0, 60);
  return connected;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 100, 2000};
  double seconds = 3;
  int maxAppThreads = 1 << 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--app-threads") == 0) maxAppThreads = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--counts") == 0) {
      counts.clear();
      for (const char* p = argv[i + 1]; *p;) {
        counts.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    }
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  const int baseThreads = ThreadCount();
  std::printf("scale bench (32-bit Windows): %.0f s of commands per count; ratios to N = 1 of this run\n", seconds);
  std::printf("address space in use before the library's first call: %.0f MiB of %.0f\n", AddressSpaceMiB(),
              MaxAddressMiB());
  std::printf("%6s %7s %9s %12s %8s %8s %11s %9s %9s %8s %10s\n", "N", "served", "connect_s", "lib_threads", "refused",
              "app_thr", "rate/rate_1", "p99_ms", "p99/p99_1", "failed", "addr_MiB");
  std::fflush(stdout);
  std::vector<Round> rounds;
  int rc = 0;
  for (int n : counts) {
    Round r;
    if (!RunRound(n, maxAppThreads, seconds, baseThreads, &r) || r.served < n) rc = 1;
    if (r.served == 0) {
      std::printf("%6d: no terminal served (%d refused)\n", n, r.refused);
      std::fflush(stdout);
      continue;
    }
    rounds.push_back(r);
    const Round& one = rounds.front();
    std::printf("%6d %7d %9.2f %5d (<=%4d) %8d %8d %11.4f %9.2f %9.4f %8ld %10.0f\n", n, r.served, r.connectSec,
                r.libThreads, 2 + n, r.refused, r.appThreads, r.rate / one.rate, r.p99Ms, r.p99Ms / one.p99Ms,
                r.failures, r.addressMiB);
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
