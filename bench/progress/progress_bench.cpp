// What showing progress costs, against the same work without it, measured in
// one run (median of the runs):
// - the tool: a 1000-byte push (with its progress line, and with
//   --no-progress) against `hexlane info`, each a whole run of the tool on its
//   built-in terminal;
// - the library's dialog: an upload with its dialog shown (until its last
//   refresh) against the same upload without a display, and the time from
//   the transfer's end (its last refresh) and from the export's return until
//   the dialog has closed.
//
//   hexlane-progress-bench [upload MiB]     (default 6)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "link/itransport.h"
#include "sim/session.h"
#include "sim/terminal.h"
#include "transport/transport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// MeasureDialog repeats this often and MeasureTool 2 * 3 + 1 = 7 times; both counts are odd, so
// the median is a figure that was really measured.
constexpr int kRuns = 3;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes a copy, so the caller's samples keep their order. Needs at least one value; of seven
// sorted values it returns index 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double LoadAverage() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

void WriteFile(const fs::path& p, size_t size) {
  std::vector<char> bytes(size);
  // i * 7 alone repeats every 256 bytes; adding i >> 10 shifts the pattern by one each KiB, so
  // neighbouring blocks differ: byte 0 is 0, byte 1024 is 7168 + 1, cut to 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 10));
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One run of the tool, its output thrown away; its time, or -1 when it failed.
double RunTool(const std::vector<std::string>& args, const fs::path& dir) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The relative file names in args resolve against dir. On failure the child leaves through
    // _exit, which skips the exit handlers and stdio buffers copied from the parent; the 127 makes
    // the parent return -1.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // pid is tested first because waitpid(-1) would wait for any child. A run ended by a signal
  // counts as failed, like a nonzero exit code.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Since(start);
}

bool MeasureTool(const fs::path& dir) {
  const std::string tool = HEXLANE_CLI_PATH;
  WriteFile(dir / "small.dat", 1000);
  const std::vector<std::string> info = {tool, "info"};
  const std::vector<std::string> push = {tool, "push", "small.dat", "SMALL.DAT"};
  const std::vector<std::string> quiet = {tool, "push", "--no-progress", "small.dat", "SMALL.DAT"};
  std::vector<double> tInfo, tPush, tQuiet;
  for (int i = 0; i < 2 * kRuns + 1; ++i) {  // interleaved, so a burst of load hits all three alike
    const double a = RunTool(info, dir), b = RunTool(push, dir), c = RunTool(quiet, dir);
    if (a < 0 || b < 0 || c < 0) {
      std::printf("the tool failed (%s)\n", tool.c_str());
      return false;
    }
    tInfo.push_back(a);
    tPush.push_back(b);
    tQuiet.push_back(c);
  }
  // With info at 10 ms, a push at 11.5 ms has ratio 1.15 and passes, while one at 12.5 ms has 1.25
  // and is OVER.
  const double mi = Median(tInfo), mp = Median(tPush), mq = Median(tQuiet);
  std::printf("hexlane info                      %7.1f ms\n", mi * 1000);
  std::printf("push of 1000 bytes, progress line %7.1f ms  ratio %.2f (limit 1.20) %s\n", mp * 1000, mp / mi,
              mp / mi <= 1.2 ? "ok" : "OVER");
  std::printf("push of 1000 bytes, --no-progress %7.1f ms  ratio %.2f (limit 1.20) %s\n", mq * 1000, mq / mi,
              mq / mi <= 1.2 ? "ok" : "OVER");
  return mp / mi <= 1.2 && mq / mi <= 1.2;
}

// The time of the last refresh the callback saw.
std::atomic<int64_t> g_lastRefreshNs{0};
// Each call overwrites the one before, so what is left after an upload is its final refresh. The
// raw tick count is stored, and LastRefresh rebuilds the time point from it in the same unit.
void HXAPI NoteRefresh(void*, int32_t, const char*, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  g_lastRefreshNs = Clock::now().time_since_epoch().count();
}
Clock::time_point LastRefresh() { return Clock::time_point(Clock::duration(g_lastRefreshNs.load())); }

// Members are destroyed in reverse order, so the session goes before the terminal it was started
// on.
struct Terminal {
  std::unique_ptr<hxsim::Terminal> term;
  std::unique_ptr<hxsim::Session> session;
  int32_t link = 0;
};

bool Connect(const fs::path& root, Terminal* t) {
  hxsim::TerminalConfig cfg;
  cfg.root = root;
  t->term = std::make_unique<hxsim::Terminal>(cfg);
  std::string err;
  if (!t->term->Prepare(&err)) return false;
  // Tries ports 47311 to 47410 and skips those the library can't open; once a listener is open, a
  // later failure ends the attempt.
  for (uint16_t port = 47311; port < 47411; ++port) {
    if (HX_OpenPort(3, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) continue;
    const int fd = hxsim::ConnectTcp("127.0.0.1", port, "", &err);
    if (fd < 0) return false;
    t->session = hxsim::Session::Start(*t->term, fd);
    // The library may list the terminal a little after the TCP connect returns, so this polls for
    // about 5 s (1000 times 5 ms).
    for (int i = 0; i < 1000; ++i) {
      int32_t links[2];
      char addr[40];
      if (HXX_ListWifiTerminals(links, addr, 2) >= 1) {
        t->link = links[0];
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  return false;
}

bool MeasureDialog(const fs::path& dir, size_t mib) {
  hx::SetTransport(&hxt::DefaultTransport());
  Terminal t;
  if (!Connect(dir / "terminal", &t)) {
    std::printf("no simulated terminal\n");
    return false;
  }
  // WriteFile creates no directories, so terminal/0 must exist by now. The shift turns MiB into
  // bytes: 6 becomes 6,291,456.
  WriteFile(dir / "terminal" / "0" / "BIG.DAT", mib << 20);
  const std::string out = (dir / "big.dat").string();
  HXX_SetProgressCallback(&NoteRefresh, nullptr);
  std::vector<double> plain, shown, endToClose, returnToClose;
  bool ok = true;
  // A failed upload ends the loop. Its samples are still pushed, but the return on !ok comes
  // before any median is taken.
  for (int i = 0; i < kRuns && ok; ++i) {
    auto start = Clock::now();
    ok = HX_UploadFile(t.link, "BIG.DAT", out.c_str(), 0) == 0;
    plain.push_back(Since(start));

    start = Clock::now();
    ok = ok && HX_UploadFile(t.link, "BIG.DAT", out.c_str(), 1) == 0;
    const auto returned = Clock::now();
    // Waiting here keeps a closing dialog out of the next run's plain upload. The 60 s bound ends
    // the wait if a dialog stays open.
    while (HXW_ListDialogs(nullptr, 0) > 0 && Since(returned) < 60)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto closed = Clock::now();
    // With the last refresh 500 ms after start, the return at 520 ms and the dialog gone at 900
    // ms, the three samples are 500, 400 and 380 ms.
    shown.push_back(std::chrono::duration<double>(LastRefresh() - start).count());
    endToClose.push_back(std::chrono::duration<double>(closed - LastRefresh()).count());
    returnToClose.push_back(std::chrono::duration<double>(closed - returned).count());
  }
  HXX_SetProgressCallback(nullptr, nullptr);
  HX_CloseAllPort();
  t.session.reset();
  if (!ok) {
    std::printf("the upload failed\n");
    return false;
  }
  const double p = Median(plain), s = Median(shown), e = Median(endToClose), r = Median(returnToClose);
  std::printf("upload of %zu MiB, no display      %7.1f ms\n", mib, p * 1000);
  std::printf("upload of %zu MiB, dialog shown    %7.1f ms  ratio %.2f (limit 1.10) %s\n", mib, s * 1000, s / p,
              s / p <= 1.1 ? "ok" : "OVER");
  std::printf("transfer's end to dialog closed  %7.1f ms  (limit 600 ms) %s\n", e * 1000, e <= 0.6 ? "ok" : "OVER");
  std::printf("export's return to dialog closed %7.1f ms\n", r * 1000);
  return s / p <= 1.1 && e <= 0.6;
}

}  // namespace

int main(int argc, char** argv) {
  // strtoul gives 0 for text that is no number; the call of MeasureDialog below turns 0 into 6.
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 6;
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path() / "hexlane-progress-bench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::printf("progress bench, load average %.2f on %u cores\n", LoadAverage(), std::thread::hardware_concurrency());
  // Both results are taken before they are combined, so the dialog is measured even when the tool
  // is over its limit.
  const bool tool = MeasureTool(dir);
  const bool dialog = MeasureDialog(dir, mib ? mib : 6);
  fs::remove_all(dir, ec);
  return tool && dialog ? 0 : 1;
}
