// What the transfer operations share: the busy claim held across a whole
// export and the progress display's opening and closing.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_state.h"
#include "platform/clock.h"
#include "transfer/progress_table.h"
#include "transfer/transfer_state.h"

namespace hx {

// Claims the port's busy flag for one transfer; released by Release or at the end.
class CTransferClaim {
 public:
  explicit CTransferClaim(CLinkState& link) : m_link(link), m_bOwned(link.TryClaim()) {}
  ~CTransferClaim() { Release(); }
  CTransferClaim(const CTransferClaim&) = delete;
  CTransferClaim& operator=(const CTransferClaim&) = delete;
  bool Owned() const { return m_bOwned; }
  void Release() {
    if (m_bOwned) m_link.Release();
    m_bOwned = false;
  }

 private:
  CLinkState& m_link;
  bool m_bOwned;
};

// The record of a transfer whose dialog is up, or null.
ProgressSlot* ShownRecord(CTransferState& state);
// The user cancelled the transfer (its record's cancel request is set).
bool CancelRequested(CTransferState& state);
// Takes a fresh record, fills it, opens its dialog (or, when dialogs are off,
// marks it as the callback's) and clears its cancel request.
void OpenProgress(CTransferState& state, int32_t cancelShow, int32_t totalFiles, const std::string& file);
// The end of a transfer with a display: counts the file, refreshes, and closes
// the dialog after a short while (when close); a record without a dialog is
// let go of at once. The record is the one the
// transfer took while it held the port: once the port is free, the port's
// current record may already be the next transfer's.
void FinishProgress(int32_t slot, bool close);

}  // namespace hx
