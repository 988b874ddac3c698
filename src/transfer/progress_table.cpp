#include "transfer/progress_table.h"

#include <cstdio>

#include "platform/msgwindow.h"

namespace hx {

ProgressSlot ProgressTable[kProgressSlots];
std::atomic<int32_t> g_nProgressNext{0};

void ProgressSlot::SetCaption(const std::string& s) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strCaption = s;
}

void ProgressSlot::SetFile(const std::string& s) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strFile = s;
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
  std::lock_guard<std::mutex> lock(s.m_lock);
  s.m_strCaption.clear();
  s.m_strFile.clear();
  return next;
}

void RefreshProgress(int32_t index) {
  if (index < 0 || index >= kProgressSlots) return;
  ProgressSlot& s = ProgressTable[index];
  const int32_t totalFiles = s.m_nTotalFiles;
  const int32_t doneFiles = s.m_nDoneFiles;
  const uint32_t totalBlocks = s.m_nTotalBlocks;
  const uint32_t doneBlocks = s.m_nDoneBlocks;
  // 64-bit products, so a large block count cannot wrap into a wrong percentage.
  const int32_t blockPct =
      totalBlocks ? static_cast<int32_t>(uint64_t{doneBlocks} * 100 / totalBlocks) : 0;
  const int32_t filePct =
      totalFiles ? static_cast<int32_t>(uint64_t{static_cast<uint32_t>(doneFiles)} * 100 /
                                        static_cast<uint32_t>(totalFiles))
                 : 0;
  s.m_nBlockPercent = blockPct;
  s.m_nFilePercent = filePct;
  {
    std::lock_guard<std::mutex> lock(s.m_lock);
    std::snprintf(s.m_szTotalFiles, sizeof s.m_szTotalFiles, "Total Files: %03d", totalFiles);
    std::snprintf(s.m_szDoneFiles, sizeof s.m_szDoneFiles, "Finish Files: %03d", doneFiles);
    std::snprintf(s.m_szBlockPercent, sizeof s.m_szBlockPercent, "%d%%", blockPct);
    std::snprintf(s.m_szFilePercent, sizeof s.m_szFilePercent, "%d%%", filePct);
  }
  if (HXWND dlg = s.m_hDlg.load()) PostMsg(dlg, kProgressRefreshMessage, static_cast<uintptr_t>(index), 0);
}

}  // namespace hx
