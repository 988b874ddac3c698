// The library-wide table of progress records that transfers with a progress
// display fill and their dialogs show. Numbers are single atomics; the texts
// sit under the record's lock so the dialog thread reads them whole.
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

  mutable std::mutex m_lock;  // guards the texts below
  std::string m_strCaption;
  std::string m_strFile;
  char m_szTotalFiles[20] = {};
  char m_szDoneFiles[20] = {};
  char m_szBlockPercent[10] = {};
  char m_szFilePercent[10] = {};

  void SetCaption(const std::string& s);
  void SetFile(const std::string& s);
};

extern ProgressSlot ProgressTable[kProgressSlots];
extern std::atomic<int32_t> g_nProgressNext;

// Takes the next record (1, 2, ... 600, 0, 1, ...), clears it, returns its index.
int32_t AllocProgressSlot();
// Recomputes the percentages and texts of the record and, when it has a
// dialog, posts it the refresh message.
void RefreshProgress(int32_t index);

}  // namespace hx
