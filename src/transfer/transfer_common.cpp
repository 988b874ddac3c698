// Progress display helpers of the transfers.
#include "transfer/transfer_common.h"

#include "hexlane/hexlane.h"
#include "platform/clock.h"
#include "platform/msgwindow.h"
#include "protocol/timing.h"
#include "transfer/progress_dialog.h"

namespace hx {

ProgressSlot* ShownRecord(CTransferState& state) {
  return state.ShowsProgress() ? &ProgressTable[state.ProgressSlot()] : nullptr;
}

bool CancelRequested(CTransferState& state) { return state.Cancelled(); }

void OpenProgress(CTransferState& state, int32_t cancelShow, int32_t totalFiles, const std::string& file) {
  const int32_t slot = AllocProgressSlot();
  ProgressSlot& rec = ProgressTable[slot];
  rec.m_nCancelShow = cancelShow;
  rec.m_nTotalFiles = totalFiles;
  rec.SetFile(file);
  state.SetProgress(slot, true);
  if (ProgressDialogsShown()) {
    StartProgressDialog(slot);
    rec.m_bCancel = 0;
    return;
  }
  rec.m_bCallbackOnly = 1;
  rec.m_bCancel = 0;
  // The callback learns the record at once, as a dialog's window is known
  // from its start, so a terminal silent from the first packet can be cancelled.
  RefreshProgress(slot);
}

void FinishProgress(int32_t slot, bool close) {
  if (slot < 0 || slot >= kProgressSlots) return;
  ProgressSlot& rec = ProgressTable[slot];
  ++rec.m_nDoneFiles;
  RefreshProgress(slot);
  if (!close) return;
  // Nobody reads a window that is not there: the transfer returns at once.
  if (rec.m_bCallbackOnly.exchange(0)) return;
  SleepMs(WaitMs(Wait::ProgressClose));
  if (HXWND dlg = rec.m_hDlg.load()) PostMsg(dlg, kCloseMessage, 0, 0);
}

}  // namespace hx
