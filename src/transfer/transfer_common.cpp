// Progress display and local file helpers of the transfers.
#include "transfer/transfer_common.h"

#include <cstdio>

#include "hexlane/hexlane.h"
#include "platform/clock.h"
#include "platform/file_time.h"
#include "platform/msgwindow.h"
#include "platform/regular_file.h"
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

int32_t ReadLocalSource(const char* path, LocalSource* out) {
  std::FILE* f = nullptr;
  switch (OpenRegularFile(path, &f)) {
    case RegularOpen::kOpened: break;
    case RegularOpen::kNotRegular: return HX_ERR_INVALID_ARG;
    case RegularOpen::kFailed: return HX_ERR_FILE_NOT_OPENED;
  }
  std::vector<uint8_t>& bytes = out->bytes;
  int32_t r = 0;
  try {
    bytes.clear();
    // The size as a hint only, so the content is read into one buffer of its size.
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long size = std::ftell(f);
      if (size > 0 && static_cast<unsigned long>(size) <= 0xFFFFFFFFul) bytes.reserve(static_cast<size_t>(size));
    }
    std::rewind(f);
    uint8_t chunk[1 << 16];
    for (;;) {
      const size_t n = std::fread(chunk, 1, sizeof chunk, f);
      bytes.insert(bytes.end(), chunk, chunk + n);
      if (bytes.size() > 0xFFFFFFFFu) {
        r = HX_ERR_INVALID_ARG;
        break;
      }
      if (n < sizeof chunk) {
        if (std::ferror(f)) r = HX_ERR_FILE_NOT_OPENED;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    r = HX_ERR_FILE_NOT_OPENED;  // larger than the memory we can have
  }
  std::fclose(f);
  if (r) {
    bytes.clear();
    bytes.shrink_to_fit();
    return r;
  }
  if (!FileModifiedLocalTime(path, &out->modified)) out->modified = GetLocalTime();
  return 0;
}

}  // namespace hx
