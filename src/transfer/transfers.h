// The file transfers of a port, as the exports run them: upload (terminal to
// host), download (single, one file of a batch, or a scrambled source) and
// firmware upgrade, each with its optional progress display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/transaction.h"
#include "transfer/transfer_state.h"

namespace hx {

// Turns scrambled bytes back into plain ones; offset is the file position of data[0].
using RestoreFn = void (*)(uint8_t* data, size_t size, uint64_t offset);

int32_t UploadFile(CCommandPort& port, CTransferState& state, const char* terminalFile, const char* localFile,
                   int32_t showProgress);
// fileIndex 0: a download of its own (HX_DownloadFile); otherwise that file
// of a batch of fileCount sharing one dialog, opened by file 1.
int32_t DownloadFile(CCommandPort& port, CTransferState& state, const char* localFile, const char* terminalFile,
                     int32_t option, int32_t fileCount, int32_t fileIndex, int32_t showProgress);
int32_t DownloadEncryptFile(CCommandPort& port, CTransferState& state, const char* localFile, const char* terminalFile,
                            int32_t option, int32_t showProgress, RestoreFn restore);
int32_t UpgradeFW(CCommandPort& port, CTransferState& state, const char* localFile, int32_t showProgress);

// Longest wait for a terminal's firmware installation: HEXLANE_FIRMWARE_WAIT_SECONDS
// when set to a positive number, else 10 minutes.
int32_t FirmwareInstallWaitMs();

}  // namespace hx
