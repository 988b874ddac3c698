// Drawing the transfer display and handling Ctrl-C during a transfer.
#include "cli/progress_display.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/console.h"
#include "cli/progress_line.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

std::string Rate(double bytesPerSecond) {
  char s[32];
  if (bytesPerSecond >= 1024.0 * 1024)
    std::snprintf(s, sizeof s, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024));
  else
    std::snprintf(s, sizeof s, "%.1f KiB/s", bytesPerSecond / 1024.0);
  return s;
}

std::string ClockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char t[32];
  std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

// Seconds between two lines of a log display.
double LogSeconds() {
  if (const char* e = std::getenv("HEXLANE_PROGRESS_EVERY")) {
    char* end = nullptr;
    const double v = std::strtod(e, &end);
    if (end != e && *end == '\0' && v > 0 && v < 3600) return v;
  }
  return 5.0;
}

}  // namespace

struct TransferWatch::WatchThread {
  InterruptCatch interrupts;
  std::thread t;
};

TransferWatch::TransferWatch(Options options) : options_(std::move(options)) {
  start_ = fileStart_ = lastRefresh_ = lastLog_ = phaseStart_ = std::chrono::steady_clock::now();
  logEvery_ = std::chrono::duration<double>(LogSeconds());
  thread_ = new WatchThread;
  HXX_SetProgressCallback(&TransferWatch::Callback, this);
  // The tool draws its own display: the library's dialog, and the pause its
  // closing costs every transfer, would add nothing.
  HXX_SetProgressDialogs(0);
  thread_->t = std::thread([this] { Watch(); });
}

TransferWatch::~TransferWatch() {
  HXX_SetProgressCallback(nullptr, nullptr);
  stop_ = true;
  thread_->t.join();
  delete thread_;  // Ctrl-C handled as before
  std::lock_guard<std::mutex> lock(lock_);
  if (drew_ && options_.display == Display::kLive) std::fputs("\n", stderr);
}

void TransferWatch::NextFile(uint64_t totalBytes) {
  std::lock_guard<std::mutex> lock(lock_);
  options_.totalBytes = totalBytes;
  fileStart_ = std::chrono::steady_clock::now();
  lastPercent_ = -1;
  blocks_ = 0;
}

bool TransferWatch::Interrupted() const { return thread_->interrupts.Count() > 0; }

double TransferWatch::Seconds() {
  std::lock_guard<std::mutex> lock(lock_);
  const auto end = record_ >= 0 ? lastRefresh_ : std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start_).count();
}

void HXAPI TransferWatch::Callback(void* self, int32_t record, const char* caption, const char* file,
                                   int32_t blockPercent, int32_t filePercent, int32_t doneFiles, int32_t totalFiles,
                                   int32_t) {
  static_cast<TransferWatch*>(self)->OnRefresh(record, caption ? caption : "", file ? file : "", blockPercent,
                                               filePercent, doneFiles, totalFiles);
}

void TransferWatch::OnRefresh(int32_t record, const std::string& caption, const std::string& file, int32_t blockPercent,
                              int32_t filePercent, int32_t doneFiles, int32_t totalFiles) {
  std::lock_guard<std::mutex> lock(lock_);
  record_ = record;
  lastRefresh_ = std::chrono::steady_clock::now();
  // The opening refresh, before the caption is set, is no block.
  if (!caption.empty()) ++blocks_;
  if (thread_->interrupts.Count() > 0 && options_.cancellable && !cancelSent_) {
    HXX_CancelProgress(record);
    cancelSent_ = true;
  }
  if (options_.display == Display::kNone) return;
  const auto now = std::chrono::steady_clock::now();
  if (firstCaption_.empty()) firstCaption_ = caption;
  const bool phaseChange = options_.installs && !installing_ && caption != firstCaption_;
  if (phaseChange) {
    installing_ = true;
    phaseStart_ = now;
  }
  if (options_.display == Display::kLog) {
    // A file or a pipe keeps every line: one every few seconds, and one when
    // the terminal starts installing.
    if (!phaseChange && now - lastLog_ < logEvery_) return;
    lastLog_ = now;
    shown_ = {caption, file, blockPercent, filePercent, doneFiles, totalFiles};
    Draw(shown_, true);
    return;
  }
  // Every refresh is a block; a line a tenth of a second is enough for the eye.
  // A new phase (caption), a file done and a full bar are always drawn.
  const bool milestone =
      filePercent != lastFilePercent_ || (blockPercent == 100 && lastPercent_ != 100) || caption != shown_.caption;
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
  ProgressView v;
  v.verb = options_.verb;
  v.name = PrintableName(s.file);
  v.blockPercent = s.blockPercent;
  v.filePercent = s.filePercent;
  v.doneFiles = s.doneFiles;
  v.totalFiles = s.totalFiles;
  if (installing_) {
    v.phase = "installing";
    v.clock = ClockText(std::chrono::duration<double>(now - phaseStart_).count());
    Emit(v);
    return;
  }
  const double elapsed = std::chrono::duration<double>(now - fileStart_).count();
  double bytes = 0;
  if (options_.totalBytes) {
    bytes = static_cast<double>(options_.totalBytes) * s.blockPercent / 100.0;
  } else if (options_.countsBlocks) {
    bytes = static_cast<double>(blocks_) * 1024;
  }
  if (elapsed > 0.05 && bytes > 0) v.speed = Rate(bytes / elapsed);
  if (withTimeLeft && s.blockPercent > 0 && s.blockPercent < 100 && elapsed > 0.05)
    v.clock = ClockText(elapsed * (100 - s.blockPercent) / s.blockPercent) + " left";
  Emit(v);
}

void TransferWatch::Emit(const ProgressView& v) {
  // The last column stays free: a line that fills it wraps on some screens,
  // and the next redraw would then start a line too low.
  // Built by appending: GCC 12's release build warns falsely (-Wrestrict) on a
  // literal added in front of a temporary string.
  std::string line;
  if (options_.display == Display::kLive) {
    const size_t width = static_cast<size_t>(std::max(ErrorColumns() - 1, 1));
    WriteToScreen(RedrawLine(LiveLine(v, width), width));
  } else {
    line.append(LogLine(v)).append("\n");
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  drew_ = true;
}

void TransferWatch::TickWhileInstalling() {
  // The terminal sends nothing while it installs: the line's clock moves on
  // without refreshes.
  std::lock_guard<std::mutex> lock(lock_);
  if (!installing_ || !drew_) return;
  const auto now = std::chrono::steady_clock::now();
  auto& last = options_.display == Display::kLive ? lastDraw_ : lastLog_;
  const auto every = options_.display == Display::kLive ? std::chrono::duration<double>(1.0) : logEvery_;
  if (now - last < every) return;
  last = now;
  Draw(shown_, false);
}

void TransferWatch::Watch() {
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (thread_->interrupts.Count() == 0) {
      TickWhileInstalling();
      continue;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!options_.cancellable) {
      if (!noticeShown_) {
        std::fputs(
            "\nhexlane: a firmware upgrade cannot be cancelled once started; press Ctrl-C again to quit anyway\n",
            stderr);
        noticeShown_ = true;
        thread_->interrupts.Release();  // the next Ctrl-C ends the tool
      }
      continue;
    }
    // A transfer names its record with its first refresh, as it starts.
    if (cancelSent_ || record_ < 0) continue;
    HXX_CancelProgress(record_);
    cancelSent_ = true;
  }
}

}  // namespace hxcli
