// The progress dialog procedure: shows its record on start and on each refresh
// message; Cancel (or Enter) cancels the record's transfer and closes; Esc
// only closes, the transfer going on without a display.
#include "transfer/progress_dlg_proc.h"

#include "transfer/progress_table.h"

namespace hx {

namespace {
bool ValidRecord(intptr_t index) { return index >= 0 && index < kProgressSlots; }
}  // namespace

intptr_t ProgressDlgProc(IProgressDialogWindow& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kWmInitDialog: {
      if (!ValidRecord(lParam)) return 0;
      ProgressSlot& s = ProgressTable[lParam];
      {
        // A window of an earlier dialog may come back under the same handle.
        std::lock_guard<std::mutex> lock(s.m_lock);
        s.m_posted = {};
      }
      s.m_hDlg = w.Handle();
      w.ShowAt(250, 200);
      w.SetCaption(s.Caption());
      w.SetItemText(kIdFileLabel, s.File());
      w.ShowItem(kIdCancel, s.m_nCancelShow != 0);
      s.m_nDoneFiles = 0;
      return 0;
    }
    case kProgressRefreshMessage: {
      if (!ValidRecord(static_cast<intptr_t>(wParam))) return 0;
      const ProgressView v = TakeProgressRefresh(static_cast<int32_t>(wParam), w.Handle());
      w.SetCaption(v.caption);
      w.SetItemText(kIdFileLabel, v.file);
      w.SetItemText(kIdTotalFiles, v.totalFilesText);
      w.SetItemText(kIdDoneFiles, v.doneFilesText);
      w.SetBarPos(kIdBlockBar, v.blockPercent);
      w.SetItemText(kIdBlockPercent, v.blockPercentText);
      w.SetBarPos(kIdFileBar, v.filePercent);
      w.SetItemText(kIdFilePercent, v.filePercentText);
      return 0;
    }
    case kWmCommand: {
      const uint32_t id = static_cast<uint32_t>(wParam & 0xFFFF);
      if (id == kIdCancel) {
        const int32_t slot = FindProgressSlotOfDialog(w.Handle());
        if (slot >= 0) ProgressTable[slot].m_bCancel = 1;
        ProgressDlgProc(w, kWmClose, 0, 0);
        return 1;
      }
      if (id == kIdEscape) {
        ProgressDlgProc(w, kWmClose, 0, 0);
        return 1;
      }
      return 0;
    }
    case kWmClose: {
      const int32_t slot = FindProgressSlotOfDialog(w.Handle());
      if (slot >= 0) ProgressTable[slot].m_hDlg = nullptr;
      w.End(16);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace hx
