// CTransferState: what a port keeps of the file transfer running on it: the
// local file an incoming file is written to (whole or not at all), the count of acknowledged
// outgoing blocks, and the progress record the transfer shows. As the
// receiver's transfer sink it writes incoming packets in order to the file
// and applies the acknowledgement rules of outgoing files (9) and firmware (23).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/replacing_file.h"
#include "protocol/sinks.h"

namespace hx {

class CTransferState final : public ITransferSink {
 public:
  CTransferState() = default;
  CTransferState(const CTransferState&) = delete;
  CTransferState& operator=(const CTransferState&) = delete;

  // The local file of an incoming transfer: written beside path, which keeps
  // what it held until the file is complete. False when it cannot be made.
  bool OpenLocalFile(const char* path);
  // The file is complete: it takes path's place. False when a write, the
  // flush or the replacement failed; path is as it was then.
  bool CloseLocalFile();
  // The transfer failed: what was written goes, path is as it was.
  void DiscardLocalFile();

  // Packets of the outgoing file acknowledged with status 0.
  uint32_t AckCount() const { return m_dwAckCount.load(); }
  void ResetAckCount() { m_dwAckCount = 0; }

  // The progress record of the running transfer; shown is whether the
  // transfer has a progress display.
  void SetProgress(int32_t slot, bool shown);
  int32_t ProgressSlot() const { return m_nProgressSlot.load(); }
  bool HasProgress() const { return m_bProgress.load() != 0; }
  // The display is up: a progress record with a dialog window, or one the
  // progress callback alone shows.
  bool ShowsProgress() const;
  // Asks the progress dialog of a transfer still showing to close (a
  // callback's record is let go of).
  void CloseProgressDialog();

  // ITransferSink.
  bool HasLocalFile() override;
  bool Cancelled() override;
  void FileBegun(uint32_t total) override;
  int32_t FileData(const uint8_t* data, uint32_t length, uint32_t sequence) override;
  BlockAckAction BlockAcknowledged(const BlockAck& ack) override;

 private:
  std::mutex m_fileLock;
  CReplacingFile m_fileRecv;
  std::atomic<uint32_t> m_dwAckCount{0};
  std::atomic<int32_t> m_nProgressSlot{0};
  std::atomic<int32_t> m_bProgress{0};
};

}  // namespace hx
