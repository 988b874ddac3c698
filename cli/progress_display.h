// The display of a transfer, drawn from the library's progress callback on
// standard error: a line redrawn in place on a terminal screen, or a line
// every few seconds into a file or a pipe; and Ctrl-C turned into a cancel
// of the running transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "hexlane/hexlane.h"

namespace hxcli {

class TransferWatch {
 public:
  enum class Display {
    kNone,
    kLive,  // redrawn in place, cut to the screen's width
    kLog,   // a whole line every few seconds (HEXLANE_PROGRESS_EVERY, default 5)
  };
  struct Options {
    Display display = Display::kNone;
    bool cancellable = true;  // Ctrl-C cancels; else it only says that it cannot
    uint64_t totalBytes = 0;  // of the file being sent (0: unknown)
    // An upload, whose size is known only at its end: its speed counts the
    // refreshes, one for each block of 1024 bytes written.
    bool countsBlocks = false;
    std::string verb;       // the tool's word for the transfer, first on the line
    bool installs = false;  // a firmware upgrade: a new caption means the terminal installs
  };
  explicit TransferWatch(Options options);
  ~TransferWatch();  // callback removed, Ctrl-C handling restored, display line ended
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // The next file of a batch: its size, for the speed.
  void NextFile(uint64_t totalBytes);
  // The transfer failed with filesDone files done: the library's last refresh
  // counted the failed file too, so the line is drawn again without it.
  void Failed(int32_t filesDone);
  bool Interrupted() const;
  // Seconds from the start to the last refresh: the transfer without the
  // pause before its dialog closes.
  double Seconds();

 private:
  static void HXAPI Callback(void* self, int32_t record, const char* caption, const char* file, int32_t blockPercent,
                             int32_t filePercent, int32_t doneFiles, int32_t totalFiles, int32_t dialogOpen);
  void OnRefresh(int32_t record, const std::string& caption, const std::string& file, int32_t blockPercent,
                 int32_t filePercent, int32_t doneFiles, int32_t totalFiles);
  // What one refresh showed.
  struct Shown {
    std::string caption, file;
    int32_t blockPercent = 0, filePercent = 0, doneFiles = 0, totalFiles = 0;
  };
  void Draw(const Shown& s, bool withTimeLeft);  // caller holds lock_
  void Emit(const struct ProgressView& v);       // caller holds lock_
  void Watch();                                  // the Ctrl-C watcher thread
  void TickWhileInstalling();

  Options options_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point start_, fileStart_, lastDraw_, lastRefresh_, lastLog_, phaseStart_;
  std::chrono::duration<double> logEvery_{5.0};
  std::string firstCaption_;
  bool installing_ = false;
  int32_t record_ = -1;
  int32_t lastPercent_ = -1;
  int32_t lastFilePercent_ = -1;
  uint64_t blocks_ = 0;  // refreshes of the current file, when countsBlocks
  bool drew_ = false;
  Shown shown_;
  bool cancelSent_ = false;
  bool noticeShown_ = false;
  std::atomic<bool> stop_{false};
  struct WatchThread;
  WatchThread* thread_ = nullptr;
};

}  // namespace hxcli
