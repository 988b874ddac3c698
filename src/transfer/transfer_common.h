// What the transfer operations share: the progress display's opening and
// closing around the port's claim (link/port_claim.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "transfer/progress_table.h"
#include "transfer/transfer_state.h"

namespace hx {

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
