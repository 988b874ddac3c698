// The transfer sink's rules. A block acknowledged with status 0 is counted and
// shown; the last one ends a download, or turns a firmware upgrade's display
// to the installing phase. A refusal of the first block ends the transfer
// with the terminal's status; a later refused block is resent, and fails
// the transfer once the terminal has counted three attempts.
#include "transfer/transfer_state.h"

#include "hexlane/hexlane.h"
#include "platform/msgwindow.h"
#include "protocol/status.h"
#include "transfer/progress_table.h"

namespace hx {

bool CTransferState::OpenLocalFile(const char* path) {
  std::lock_guard<std::mutex> lock(m_fileLock);
  return m_fileRecv.Open(path);
}

bool CTransferState::CloseLocalFile() {
  std::lock_guard<std::mutex> lock(m_fileLock);
  if (!m_fileRecv.IsOpen()) return true;
  return m_fileRecv.Commit();
}

void CTransferState::DiscardLocalFile() {
  std::lock_guard<std::mutex> lock(m_fileLock);
  m_fileRecv.Discard();
}

bool CTransferState::HasLocalFile() {
  std::lock_guard<std::mutex> lock(m_fileLock);
  return m_fileRecv.IsOpen();
}

void CTransferState::SetProgress(int32_t slot, bool shown) {
  m_nProgressSlot = slot;
  m_bProgress = shown ? 1 : 0;
}

bool CTransferState::ShowsProgress() const {
  if (!m_bProgress) return false;
  const int32_t slot = m_nProgressSlot;
  return slot >= 0 && slot < kProgressSlots && ProgressTable[slot].Displayed();
}

void CTransferState::CloseProgressDialog() {
  if (!m_bProgress) return;
  const int32_t slot = m_nProgressSlot;
  if (slot < 0 || slot >= kProgressSlots) return;
  ProgressTable[slot].m_bCallbackOnly = 0;
  if (HXWND dlg = ProgressTable[slot].m_hDlg.load()) PostMsg(dlg, kCloseMessage, 0, 0);
}

bool CTransferState::Cancelled() {
  if (!m_bProgress) return false;
  const int32_t slot = m_nProgressSlot;
  return slot >= 0 && slot < kProgressSlots && ProgressTable[slot].m_bCancel;
}

void CTransferState::FileBegun(uint32_t total) {
  if (!ShowsProgress()) return;
  hx::ProgressSlot& p = ProgressTable[m_nProgressSlot];
  p.m_nTotalBlocks = total;
  p.m_nDoneBlocks = 0;
}

int32_t CTransferState::FileData(const uint8_t* data, uint32_t length, uint32_t sequence) {
  {
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_fileRecv.IsOpen()) return kNoLocalFile;
    if (length && !m_fileRecv.Write(data, length)) return HX_ERR_FILE_NOT_OPENED;
  }
  if (ShowsProgress()) {
    const int32_t slot = m_nProgressSlot;
    ProgressTable[slot].m_nDoneBlocks = sequence;
    RefreshProgress(slot);
  }
  return 0;
}

BlockAckAction CTransferState::BlockAcknowledged(const BlockAck& ack) {
  BlockAckAction act;
  const bool download = ack.code == Cmd::Download;
  if (ack.status == 0) {
    const uint32_t acked = ++m_dwAckCount;
    hx::ProgressSlot* slot = ShowsProgress() ? &ProgressTable[m_nProgressSlot] : nullptr;
    if (slot) {
      slot->m_nDoneBlocks = download ? acked - 1 : acked;  // the description packet is not a block
      RefreshProgress(m_nProgressSlot);
    }
    if (ack.total == acked) {
      if (download) {
        act.done = true;
      } else if (slot) {
        // Every block is in: the terminal now installs the image.
        slot->SetCaption("Terminal Upgrade FW....");
        slot->m_nTotalBlocks = ack.total;
        slot->m_nDoneBlocks = 0;
        // Shown now: the installation may take minutes.
        RefreshProgress(m_nProgressSlot);
      }
    }
    act.wakeSender = ack.awaited;
  } else if (ack.sequence == 1) {
    act.result = StatusResult(ack.status);
    act.done = true;
    act.wakeSender = true;
  } else {
    if (ack.attempt >= 3) {
      act.result = HX_ERR_TIMEOUT;
      act.done = true;
    }
    act.resend = true;
  }
  act.cancelled = download && Cancelled();
  return act;
}

}  // namespace hx
