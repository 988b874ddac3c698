// Handing out progress records, their refresh, and the progress callback.
#include "transfer/progress_table.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "platform/thread.h"

namespace hx {

ProgressSlot ProgressTable[kProgressSlots];
std::atomic<int32_t> g_nProgressNext{0};

namespace {
std::atomic<bool> g_bDialogs{true};
}  // namespace

bool SetProgressDialogs(bool shown) { return g_bDialogs.exchange(shown); }
bool ProgressDialogsShown() { return g_bDialogs.load(); }

void ProgressSlot::SetCaption(const std::string& s) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strCaption = s;
}

void ProgressSlot::SetFile(const std::string& s) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strFile = s;
}

std::string ProgressSlot::Caption() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strCaption;
}

std::string ProgressSlot::File() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strFile;
}

namespace {
struct CallbackEntry {
  ProgressCallback fn;
  void* context;
};
std::mutex g_callbackLock;
std::shared_ptr<const CallbackEntry>& CurrentCallback() {
  // Never destroyed: a refresh may still run on some thread while the library unloads.
  static auto* current = new std::shared_ptr<const CallbackEntry>();
  return *current;
}
HX_STATIC_TLS thread_local int t_callbackDepth = 0;

std::shared_ptr<const CallbackEntry> LoadCallback() {
  std::lock_guard<std::mutex> lock(g_callbackLock);
  return CurrentCallback();
}
}  // namespace

void SetProgressCallback(ProgressCallback callback, void* context) {
  auto next = callback ? std::make_shared<const CallbackEntry>(CallbackEntry{callback, context}) : nullptr;
  std::shared_ptr<const CallbackEntry> old;
  {
    std::lock_guard<std::mutex> lock(g_callbackLock);
    old = std::move(CurrentCallback());
    CurrentCallback() = std::move(next);
  }
  // The caller may free its context once this returns, so wait until the
  // calls that still hold the old entry are over. From inside a callback the
  // caller itself holds one and cannot wait for it.
  if (!old || t_callbackDepth > 0) return;
  while (old.use_count() > 1) SleepMs(1);
}

int32_t AllocProgressSlot() {
  // One atomic step, so two transfers starting together get different records.
  int32_t prev = g_nProgressNext.load();
  int32_t next;
  do {
    next = prev < kProgressSlots - 1 ? prev + 1 : 0;
  } while (!g_nProgressNext.compare_exchange_weak(prev, next));

  ProgressSlot& s = ProgressTable[next];
  s.m_hDlg = nullptr;
  s.m_bCancel = 0;
  s.m_nCancelShow = 0;
  s.m_nTotalFiles = 0;
  s.m_nDoneFiles = 0;
  s.m_nTotalBlocks = 0;
  s.m_nDoneBlocks = 0;
  s.m_bCallbackOnly = 0;
  std::lock_guard<std::mutex> lock(s.m_lock);
  s.m_strCaption.clear();
  s.m_strFile.clear();
  s.m_posted = {};
  return next;
}

namespace {
// Whether the dialog has anything new to show; notes what it will be shown.
// Called under the record's lock.
bool ShouldPost(ProgressSlot& s, HXWND dlg, int32_t block, int32_t files, int32_t done, int32_t total) {
  ProgressSlot::Posted& p = s.m_posted;
  const bool sameDialog = p.dialog == dlg;
  // The refresh in the queue draws whatever the record holds once taken.
  if (sameDialog && p.waiting) return false;
  const bool sameRest = sameDialog && p.filePercent == files && p.doneFiles == done && p.totalFiles == total &&
                        p.caption == s.m_strCaption && p.file == s.m_strFile;
  // A window that redraws for every block falls behind a fast transfer;
  // what it shows changes at most once a percent.
  if (sameRest && p.blockPercent == block) return false;
  p.dialog = dlg;
  p.blockPercent = block;
  p.filePercent = files;
  p.doneFiles = done;
  p.totalFiles = total;
  p.caption = s.m_strCaption;
  p.file = s.m_strFile;
  if (!sameDialog) p.drawn = false;
  p.waiting = true;
  return true;
}

// Copies what the record shows; under its lock.
ProgressView ViewLocked(const ProgressSlot& s) {
  ProgressView v;
  v.caption = s.m_strCaption;
  v.file = s.m_strFile;
  v.totalFilesText = s.m_szTotalFiles;
  v.doneFilesText = s.m_szDoneFiles;
  v.blockPercentText = s.m_szBlockPercent;
  v.filePercentText = s.m_szFilePercent;
  v.blockPercent = s.m_nBlockPercent;
  v.filePercent = s.m_nFilePercent;
  v.doneFiles = s.m_nDoneFiles;
  v.totalFiles = s.m_nTotalFiles;
  v.dialogOpen = s.m_hDlg.load() != nullptr;
  return v;
}
}  // namespace

void RefreshProgress(int32_t index) {
  if (index < 0 || index >= kProgressSlots) return;
  ProgressSlot& s = ProgressTable[index];
  const int32_t totalFiles = s.m_nTotalFiles;
  const int32_t doneFiles = s.m_nDoneFiles;
  const uint32_t totalBlocks = s.m_nTotalBlocks;
  const uint32_t doneBlocks = s.m_nDoneBlocks;
  // 64-bit products, so a large block count cannot wrap into a wrong percentage.
  const int32_t blockPct = totalBlocks ? static_cast<int32_t>(uint64_t{doneBlocks} * 100 / totalBlocks) : 0;
  const int32_t filePct =
      totalFiles
          ? static_cast<int32_t>(uint64_t{static_cast<uint32_t>(doneFiles)} * 100 / static_cast<uint32_t>(totalFiles))
          : 0;
  std::string caption, file;
  const HXWND dlg = s.m_hDlg.load();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_nBlockPercent = blockPct;
    s.m_nFilePercent = filePct;
    std::snprintf(s.m_szTotalFiles, sizeof s.m_szTotalFiles, "Total Files: %03d", totalFiles);
    std::snprintf(s.m_szDoneFiles, sizeof s.m_szDoneFiles, "Finish Files: %03d", doneFiles);
    std::snprintf(s.m_szBlockPercent, sizeof s.m_szBlockPercent, "%d%%", blockPct);
    std::snprintf(s.m_szFilePercent, sizeof s.m_szFilePercent, "%d%%", filePct);
    s.m_nTextDoneFiles = doneFiles;
    s.m_nTextTotalFiles = totalFiles;
    caption = s.m_strCaption;
    file = s.m_strFile;
    post = dlg && ShouldPost(s, dlg, blockPct, filePct, doneFiles, totalFiles);
  }
  if (post && !PostMsg(dlg, kProgressRefreshMessage, static_cast<uintptr_t>(index), 0)) {
    // Never to be taken: the next change must not wait for it.
    std::lock_guard<std::mutex> lock(s.m_lock);
    if (s.m_posted.dialog == dlg) s.m_posted.waiting = false;
  }
  if (auto cb = LoadCallback()) {
    ++t_callbackDepth;
    cb->fn(cb->context, index, caption.c_str(), file.c_str(), blockPct, filePct, doneFiles, totalFiles, dlg ? 1 : 0);
    --t_callbackDepth;
  }
}

ProgressView ViewProgress(int32_t index) {
  if (index < 0 || index >= kProgressSlots) return {};
  const ProgressSlot& s = ProgressTable[index];
  std::lock_guard<std::mutex> lock(s.m_lock);
  return ViewLocked(s);
}

ProgressView TakeProgressRefresh(int32_t index, HXWND dialog) {
  if (index < 0 || index >= kProgressSlots) return {};
  ProgressSlot& s = ProgressTable[index];
  int64_t waitMs = 0;
  {
    std::lock_guard<std::mutex> lock(s.m_lock);
    const ProgressSlot::Posted& p = s.m_posted;
    if (p.dialog == dialog && p.drawn) waitMs = p.drawnAtMs + kProgressDrawMs - MonotonicMs();
  }
  // Changes made meanwhile are drawn by this refresh, not queued behind it.
  if (waitMs > 0) SleepMs(static_cast<int32_t>(std::min(waitMs, kProgressDrawMs)));
  std::lock_guard<std::mutex> lock(s.m_lock);
  ProgressView v = ViewLocked(s);
  ProgressSlot::Posted& p = s.m_posted;
  if (p.dialog == dialog) {
    // What is drawn now is what the next refresh is compared with.
    p.blockPercent = v.blockPercent;
    p.filePercent = v.filePercent;
    p.doneFiles = s.m_nTextDoneFiles;
    p.totalFiles = s.m_nTextTotalFiles;
    p.caption = v.caption;
    p.file = v.file;
    p.waiting = false;
    p.drawn = true;
    p.drawnAtMs = MonotonicMs();
  }
  return v;
}

bool CancelProgress(int32_t index) {
  if (index < 0 || index >= kProgressSlots) return false;
  ProgressSlot& s = ProgressTable[index];
  s.m_bCancel = 1;
  if (HXWND dlg = s.m_hDlg.load()) PostMsg(dlg, kCloseMessage, 0, 0);
  return true;
}

int32_t FindProgressSlotOfDialog(HXWND dialog) {
  if (!dialog) return -1;
  for (int32_t i = 0; i < kProgressSlots; ++i)
    if (ProgressTable[i].m_hDlg.load() == dialog) return i;
  return -1;
}

}  // namespace hx
