// What the progress dialog costs in the 32-bit Windows DLL, its real Win32
// dialog drawn (under wine, in a virtual display): an upload with the dialog
// shown (until its last refresh) against the same upload without a display,
// and the time from the transfer's end (its last refresh) and from the
// export's return until the dialog has closed (median of the runs). An
// upload of a file of one block, with the dialog and without, shows what
// the dialog costs whatever the file's size (its window's start).
//
// The terminal is the simulator connecting to the listener this program
// opens, with the files on its disk 0 (scripts/bench-progress-win32.sh).
//
//   hexlane-progress-bench-win32 PORT FILE SMALL-FILE [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
double Between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::atomic<Clock::rep> g_lastRefresh{0};
void HXAPI NoteRefresh(void*, int32_t, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  g_lastRefresh = Clock::now().time_since_epoch().count();
}
Clock::time_point LastRefresh() { return Clock::time_point(Clock::duration(g_lastRefresh.load())); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: hexlane-progress-bench-win32 PORT FILE SMALL-FILE [runs]\n");
    return 2;
  }
  const int32_t port = std::atoi(argv[1]);
  const char* file = argv[2];
  const char* small = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  if (HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) {
    std::printf("no listener on port %d\n", port);
    return 1;
  }
  int32_t link = 0;
  for (int i = 0; i < 3000 && !link; ++i) {
    int32_t links[2];
    char addresses[40];
    if (HXX_ListWifiTerminals(links, addresses, 2) >= 1)
      link = links[0];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!link) {
    std::printf("no terminal connected within 30 s\n");
    return 1;
  }
  const std::string out = "progress-bench.dat";
  HXX_SetProgressCallback(&NoteRefresh, nullptr);
  std::vector<double> plain, shown, endToClose, returnToClose, smallPlain, smallShown;
  int32_t r = 0;
  for (int i = 0; i < runs && r == 0; ++i) {
    auto start = Clock::now();
    r = HX_UploadFile(link, small, out.c_str(), 0);
    smallPlain.push_back(Since(start));
    start = Clock::now();
    r = r ? r : HX_UploadFile(link, small, out.c_str(), 1);
    smallShown.push_back(Between(start, LastRefresh()));
    while (HXW_ListDialogs(nullptr, 0) > 0 && Since(start) < 60)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (r) break;

    start = Clock::now();
    r = HX_UploadFile(link, file, out.c_str(), 0);
    plain.push_back(Since(start));
    if (r) break;

    start = Clock::now();
    r = HX_UploadFile(link, file, out.c_str(), 1);
    const auto returned = Clock::now();
    while (HXW_ListDialogs(nullptr, 0) > 0 && Since(returned) < 60)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto closed = Clock::now();
    shown.push_back(Between(start, LastRefresh()));
    endToClose.push_back(Between(LastRefresh(), closed));
    returnToClose.push_back(Between(returned, closed));
  }
  HXX_SetProgressCallback(nullptr, nullptr);
  HX_CloseAllPort();
  std::remove(out.c_str());
  if (r) {
    std::printf("the upload failed: %d\n", r);
    return 1;
  }
  const double p = Median(plain), s = Median(shown), e = Median(endToClose), c = Median(returnToClose);
  std::printf("Windows DLL, real dialog, median of %d runs\n", runs);
  std::printf("upload of %s, no display         %7.1f ms\n", file, p * 1000);
  std::printf("upload of %s, dialog shown       %7.1f ms  ratio %.2f (limit 1.10) %s\n", file, s * 1000, s / p,
              s / p <= 1.1 ? "ok" : "OVER");
  std::printf("transfer's end to dialog closed  %7.1f ms  (limit 600 ms) %s\n", e * 1000, e <= 0.6 ? "ok" : "OVER");
  std::printf("export's return to dialog closed %7.1f ms\n", c * 1000);
  std::printf("upload of one block, dialog shown against none: +%.1f ms (the dialog's fixed cost)\n",
              (Median(smallShown) - Median(smallPlain)) * 1000);
  return s / p <= 1.1 && e <= 0.6 ? 0 : 1;
}
