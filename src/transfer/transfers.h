// The file transfers of a port: upload, download (single, multi-file and
// scrambled) and firmware upgrade.
#pragma once

#include <cstdint>

#include "protocol/transaction.h"
#include "transfer/transfer_state.h"

namespace hx {

int32_t UploadFile(CCommandPort& port, CTransferState& state, const char* terminalFile,
                   const char* localFile, int32_t showProgress);
int32_t DownloadFile(CCommandPort& port, CTransferState& state, const char* localFile,
                     const char* terminalFile, int32_t option, int32_t fileCount, int32_t fileIndex,
                     int32_t showProgress, bool scrambled);
int32_t UpgradeFW(CCommandPort& port, CTransferState& state, const char* localFile, int32_t showProgress);

}  // namespace hx
