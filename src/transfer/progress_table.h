// The library-wide table of progress records that transfers with a progress
// display fill and their dialogs show. Numbers are single atomics; the texts
// and the percentages derived from them sit under the record's lock, so a
// dialog or a callback always reads one whole refresh, never half of one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "hexlane/hxwindow.h"

namespace hx {

constexpr int32_t kProgressSlots = 601;
constexpr uint32_t kProgressRefreshMessage = 0x8208;  // wParam = record index
constexpr uint32_t kCloseMessage = 0x0010;            // the window close request

struct ProgressSlot {
  std::atomic<int32_t> m_nCancelShow{0};
  std::atomic<HXWND> m_hDlg{nullptr};
  std::atomic<int32_t> m_bCancel{0};
  std::atomic<int32_t> m_nTotalFiles{0};
  std::atomic<int32_t> m_nDoneFiles{0};
  std::atomic<uint32_t> m_nTotalBlocks{0};
  std::atomic<uint32_t> m_nDoneBlocks{0};
  std::atomic<int32_t> m_nBlockPercent{0};
  std::atomic<int32_t> m_nFilePercent{0};
  // The record's display is the progress callback alone: no window opens,
  // and the transfer does not pause at its end for one to be read.
  std::atomic<int32_t> m_bCallbackOnly{0};

  mutable std::mutex m_lock;  // guards the texts below
  std::string m_strCaption;
  std::string m_strFile;
  char m_szTotalFiles[20] = {};
  char m_szDoneFiles[20] = {};
  char m_szBlockPercent[10] = {};
  char m_szFilePercent[10] = {};
  int32_t m_nTextDoneFiles = 0, m_nTextTotalFiles = 0;  // the counts the texts were made of
  // What the dialog last drew or was last asked to redraw, so that it is
  // sent a refresh only when it has something new to show; whether that
  // refresh still waits in its queue, and when it last drew (guarded by m_lock).
  struct Posted {
    HXWND dialog = nullptr;
    int32_t blockPercent = 0, filePercent = 0, doneFiles = 0, totalFiles = 0;
    std::string caption, file;
    bool waiting = false;
    int64_t drawnAtMs = 0;
    bool drawn = false;
  } m_posted;

  // A transfer reports to the record: its dialog is open, or its callback draws it.
  bool Displayed() const { return m_hDlg.load() != nullptr || m_bCallbackOnly.load() != 0; }

  void SetCaption(const std::string& s);
  void SetFile(const std::string& s);
  std::string Caption() const;
  std::string File() const;
};

// One consistent copy of what a record shows.
struct ProgressView {
  std::string caption, file;
  std::string totalFilesText, doneFilesText, blockPercentText, filePercentText;
  int32_t blockPercent = 0, filePercent = 0;
  int32_t doneFiles = 0, totalFiles = 0;
  bool dialogOpen = false;
};

extern ProgressSlot ProgressTable[kProgressSlots];
extern std::atomic<int32_t> g_nProgressNext;

// Takes the next record (1, 2, ... 600, 0, 1, ...), clears it, returns its index.
int32_t AllocProgressSlot();
// Recomputes the percentages and texts of the record, posts its dialog the
// refresh message when it has one, something it shows has changed (so a
// dialog redraws at most once a percent) and no refresh of it waits in its
// queue already, and tells the progress callback.
void RefreshProgress(int32_t index);
// The dialog's side of a refresh message: waits until kProgressDrawMs have
// passed since the dialog last drew, then returns what the record shows now
// (the changes made while the message waited included) and lets the next
// change post again. So a dialog draws at most once per kProgressDrawMs and
// has at most one refresh queued, however fast a transfer refreshes, and
// the last change is always drawn.
constexpr int64_t kProgressDrawMs = 30;
ProgressView TakeProgressRefresh(int32_t index, HXWND dialog);
// A copy of the record as the last refresh left it (and its current texts).
ProgressView ViewProgress(int32_t index);
// The first record (from 0) whose dialog is this window, or -1.
int32_t FindProgressSlotOfDialog(HXWND dialog);

// Cancels the record's transfer as its Cancel button does: the cancel
// request is set and an open dialog closes. False outside 0..600.
bool CancelProgress(int32_t index);

// The library-wide progress callback: called on every refresh, from the
// refreshing thread, with no lock of the library held.
using ProgressCallback = void(HXAPI*)(void* context, int32_t record, const char* caption, const char* file,
                                      int32_t blockPercent, int32_t filePercent, int32_t doneFiles, int32_t totalFiles,
                                      int32_t dialogOpen);
// Replaces the callback (null removes it). Returns once no other thread is
// still inside the callback it replaced.
void SetProgressCallback(ProgressCallback callback, void* context);

// Whether transfers with a display open the dialog (the default) or report
// to the progress callback alone. Read when a transfer opens its display;
// returns the previous setting.
bool SetProgressDialogs(bool shown);
bool ProgressDialogsShown();

}  // namespace hx
