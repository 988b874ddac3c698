// Drawing the transfer display and handling Ctrl-C during a transfer.
#include "cli/progress_display.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"

namespace hxcli {

namespace {

// Set by the signal handler, read by other threads: a lock-free atomic is
// safe for both.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_oldInt;

void OnInterrupt(int) { g_interrupted = 1; }

std::string Bar(int32_t percent, int width) {
  const int full = std::clamp(percent, 0, 100) * width / 100;
  // Built by appending: GCC 12's release build warns falsely (-Wrestrict) on a
  // literal added in front of a temporary string.
  std::string bar(1, '[');
  bar.append(static_cast<size_t>(full), '#').append(static_cast<size_t>(width - full), '-').push_back(']');
  return bar;
}

std::string Rate(double bytesPerSecond) {
  char s[32];
  if (bytesPerSecond >= 1024.0 * 1024) std::snprintf(s, sizeof s, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024));
  else std::snprintf(s, sizeof s, "%.1f KiB/s", bytesPerSecond / 1024.0);
  return s;
}

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char t[32];
  std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

int Columns() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 20) return w.ws_col;
  return 80;
}

}  // namespace

struct TransferWatch::WatchThread {
  std::thread t;
};

TransferWatch::TransferWatch(Options options) : options_(std::move(options)) {
  start_ = fileStart_ = lastRefresh_ = std::chrono::steady_clock::now();
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_oldInt);
  HXX_SetProgressCallback(&TransferWatch::Callback, this);
  thread_ = new WatchThread;
  thread_->t = std::thread([this] { Watch(); });
}

TransferWatch::~TransferWatch() {
  HXX_SetProgressCallback(nullptr, nullptr);
  stop_ = true;
  thread_->t.join();
  delete thread_;
  sigaction(SIGINT, &g_oldInt, nullptr);
  std::lock_guard<std::mutex> lock(lock_);
  if (drew_) std::fputs("\n", stderr);
}

void TransferWatch::NextFile(uint64_t totalBytes) {
  std::lock_guard<std::mutex> lock(lock_);
  options_.totalBytes = totalBytes;
  fileStart_ = std::chrono::steady_clock::now();
  lastPercent_ = -1;
  blocks_ = 0;
}

bool TransferWatch::Interrupted() const { return g_interrupted != 0; }

double TransferWatch::Seconds() {
  std::lock_guard<std::mutex> lock(lock_);
  const auto end = record_ >= 0 ? lastRefresh_ : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start_).count();
}

void TransferWatch::Callback(void* self, int32_t record, const char* caption, const char* file, int32_t blockPercent,
                             int32_t filePercent, int32_t doneFiles, int32_t totalFiles, int32_t) {
  static_cast<TransferWatch*>(self)->OnRefresh(record, caption ? caption : "", file ? file : "", blockPercent,
                                               filePercent, doneFiles, totalFiles);
}

void TransferWatch::OnRefresh(int32_t record, const std::string& caption, const std::string& file,
                              int32_t blockPercent, int32_t filePercent, int32_t doneFiles, int32_t totalFiles) {
  std::lock_guard<std::mutex> lock(lock_);
  record_ = record;
  lastRefresh_ = std::chrono::steady_clock::now();
  ++blocks_;
  if (g_interrupted && options_.cancellable && !cancelSent_) {
    HXX_CancelProgress(record);
    cancelSent_ = true;
  }
  if (!options_.draw) return;
  const auto now = std::chrono::steady_clock::now();
  // Every refresh is a block; a line a tenth of a second is enough for the eye.
  // A new phase (caption), a file done and a full bar are always drawn.
  const bool milestone = filePercent != lastFilePercent_ || (blockPercent == 100 && lastPercent_ != 100) ||
                         caption != shown_.caption;
  if (!milestone && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  lastPercent_ = blockPercent;
  lastFilePercent_ = filePercent;
  shown_ = {caption, file, blockPercent, filePercent, doneFiles, totalFiles};
  Draw(shown_, true);
}

void TransferWatch::Failed(int32_t filesDone) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!drew_) return;
  Shown s = shown_;
  s.doneFiles = std::min(filesDone, s.doneFiles);
  s.filePercent = s.totalFiles > 0 ? s.doneFiles * 100 / s.totalFiles : 0;
  Draw(s, false);
}

void TransferWatch::Draw(const Shown& s, bool withTimeLeft) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - fileStart_).count();
  double bytes = 0;
  if (options_.totalBytes) {
    bytes = static_cast<double>(options_.totalBytes) * s.blockPercent / 100.0;
  } else if (options_.countsBlocks) {
    bytes = static_cast<double>(blocks_) * 1024;
  }
  std::string speed = elapsed > 0.05 && bytes > 0 ? Rate(bytes / elapsed) : "";
  std::string left;
  if (withTimeLeft && s.blockPercent > 0 && s.blockPercent < 100 && elapsed > 0.05)
    left = Clock(elapsed * (100 - s.blockPercent) / s.blockPercent) + " left";
  char counts[48];
  std::snprintf(counts, sizeof counts, "%d/%d", s.doneFiles, s.totalFiles);
  std::string tail(1, ' ');
  tail.append(Bar(s.blockPercent, 20)).append(" ").append(std::to_string(s.blockPercent)).append("%  files ");
  tail.append(Bar(s.filePercent, 10)).append(" ").append(counts).append(" ").append(std::to_string(s.filePercent));
  tail.append("%");
  if (!speed.empty()) tail.append("  ").append(speed);
  if (!left.empty()) tail.append("  ").append(left);
  std::string head = s.caption + " " + s.file;
  const size_t width = static_cast<size_t>(Columns()) - 1;
  if (head.size() + tail.size() > width) {
    const size_t room = width > tail.size() + 8 ? width - tail.size() : 8;
    head = head.size() > room ? head.substr(0, room - 3) + "..." : head;
  }
  std::string line = "\r" + head + tail + "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drew_ = true;
}

void TransferWatch::Watch() {
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!g_interrupted) continue;
    std::lock_guard<std::mutex> lock(lock_);
    if (!options_.cancellable) {
      if (!noticeShown_) {
        std::fputs("\nhexlane: a firmware upgrade cannot be cancelled once started; press Ctrl-C again to quit anyway\n",
                   stderr);
        noticeShown_ = true;
        sigaction(SIGINT, &g_oldInt, nullptr);  // the next Ctrl-C ends the tool
      }
      continue;
    }
    if (cancelSent_) continue;
    if (record_ >= 0) {
      HXX_CancelProgress(record_);
      cancelSent_ = true;
      continue;
    }
    // No refresh has named the record yet (a terminal silent from the start):
    // the transfer's dialog, the newest open, is cancelled by its button.
    HXWND dialogs[16];
    const int32_t open = std::min<int32_t>(HXW_ListDialogs(dialogs, 16), 16);
    if (open > 0) {
      HXW_PressButton(dialogs[open - 1], 1);
      cancelSent_ = true;
    }
  }
}

}  // namespace hxcli
