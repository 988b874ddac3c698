// Downloads: a description packet, then the file's blocks, each acknowledged
// before the next goes out; the terminal's acknowledgement of the last one
// completes the file. Each block is read from the source just before it goes
// out. Also a batch's shared dialog and the scrambled download, whose plain
// content exists only in memory, one block at a time: on disk it would be
// exposed, and shared by two ports sending one source at once.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/port_claim.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "transfer/local_source.h"
#include "transfer/transfer_common.h"
#include "transfer/transfer_packets.h"
#include "transfer/transfers.h"

namespace hx {

namespace {

constexpr EventId kDownloadDone = Ev(CmdEv::Download);

bool ValidNames(const char* localFile, const char* terminalFile) {
  return localFile && terminalFile && std::strlen(terminalFile) <= kMaxTerminalName;
}

// Ends an early return after the description: drops what is still queued.
int32_t Abandon(CCommandPort& port, const std::vector<uint8_t>& packet, int32_t r) {
  port.Link().Purge(2, packet);
  port.Receiver().ResetEvent(kDownloadDone);
  port.Receiver().ResetEvent(kFileAckEvent);
  return r;
}

// The port is claimed; sends the source, announced with the given time, and
// waits for the terminal to take it. restore (may be null) turns each block
// read into the bytes sent.
int32_t SendFile(CCommandPort& port, CTransferState& state, CLocalSource& source, const LocalTime& modified,
                 const char* terminalFile, uint8_t option, bool show, RestoreFn restore) {
  CLinkState& link = port.Link();
  CReceiver& rx = port.Receiver();

  link.PurgeErrors();
  link.SetResult(0);
  rx.ResetEvent(kDownloadDone);
  rx.ResetEvent(kFileAckEvent);
  state.ResetAckCount();
  if (link.IsDetached()) return HX_ERR_NO_PORT;

  const uint64_t size = source.Size();  // fits 32 bits: the source checked it
  const uint32_t total = DownloadTotal(size);
  std::vector<uint8_t> packet = BuildDescription(static_cast<uint32_t>(size), modified, option, terminalFile, total);
  // A cancel ends a wait at once, also on a terminal that has fallen silent.
  const std::function<bool()> cancelled = [&] { return show && CancelRequested(state); };
  rx.AwaitBlock(false, 1);
  if (int32_t r = port.SendWithRetry(kRequestChannel, packet)) return r;
  if (int32_t r = port.WaitReply(kFileAckEvent, ResultLane::Command, cancelled)) {
    if (r == HX_ERR_CANCELLED) return Abandon(port, packet, r);
    rx.ResetEvent(kDownloadDone);
    return r;
  }
  if (ProgressSlot* rec = show ? ShownRecord(state) : nullptr) {
    rec->SetCaption("Download File....");
    rec->m_nTotalBlocks = total - 1;
    rec->m_nDoneBlocks = 0;
  }
  uint8_t block[kBlockSize];
  // The blocks follow each other closely: this thread reads the port from
  // the first to the last, instead of handing it to the pool between blocks.
  CReceiver::ReadingClaim reading(rx);
  for (uint32_t k = 2; k <= total; ++k) {
    if (show && (CancelRequested(state) || link.Result() != 0))
      return Abandon(port, packet, CancelRequested(state) ? HX_ERR_CANCELLED : link.Result());
    const uint64_t offset = uint64_t{k - 2} * kBlockSize;
    const size_t m = static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - offset));
    // The terminal never gets the last block of a file that changed size.
    if (!source.ReadNext(block, m)) return Abandon(port, packet, HX_ERR_FILE_NOT_OPENED);
    if (restore) restore(block, m, offset);
    BuildBlock(kCmdDownload, block, m, 0, total, k, packet);
    if (int32_t r = port.SendAcknowledged(packet, false, cancelled)) return Abandon(port, packet, r);
  }
  // The last acknowledgement has come or is on its way; a terminal that never
  // sends it must not hold the port for ever.
  const int32_t r = port.WaitReply(kDownloadDone, ResultLane::Command, cancelled);
  rx.ResetEvent(kDownloadDone);
  rx.ResetEvent(kFileAckEvent);
  return r;
}

}  // namespace

int32_t DownloadFile(CCommandPort& port, CTransferState& state, const char* localFile, const char* terminalFile,
                     int32_t option, int32_t fileCount, int32_t fileIndex, int32_t showProgress) {
  if (!ValidNames(localFile, terminalFile)) return HX_ERR_INVALID_ARG;
  CPortClaim claim(port.Link());
  if (const int32_t r = claim.Claim()) return r;
  const bool show = showProgress != 0;
  const bool batch = fileIndex != 0;
  state.SetProgress(state.ProgressSlot(), show);
  if (show && !batch) {
    OpenProgress(state, 1, 1, localFile);
  } else if (show) {
    const int32_t slot = state.ProgressSlot();
    ProgressSlot* rec = slot >= 0 && slot < kProgressSlots ? &ProgressTable[slot] : nullptr;
    if (rec && rec->Displayed()) {
      // An earlier file of the batch opened the dialog.
      rec->m_nCancelShow = 1;
      rec->m_nTotalFiles = fileCount;
      rec->SetFile(localFile);
      if (rec->m_bCancel) return HX_ERR_CANCELLED;
    } else if (fileIndex == 1) {
      OpenProgress(state, 1, fileCount, localFile);
    }
  }
  CLocalSource source;
  int32_t r = source.Open(localFile);
  if (!r)
    r = SendFile(port, state, source, source.Modified(), terminalFile, static_cast<uint8_t>(option), show, nullptr);
  const int32_t slot = state.ProgressSlot();
  claim.Release();
  if (show && !batch) {
    FinishProgress(slot, true);
  } else if (show) {
    ProgressSlot& rec = ProgressTable[slot];
    if (rec.Displayed()) FinishProgress(slot, fileCount <= fileIndex || rec.m_bCancel);
  }
  return r;
}

int32_t DownloadEncryptFile(CCommandPort& port, CTransferState& state, const char* localFile, const char* terminalFile,
                            int32_t option, int32_t showProgress, RestoreFn restore) {
  if (!ValidNames(localFile, terminalFile) || !restore) return HX_ERR_INVALID_ARG;
  CPortClaim claim(port.Link());
  if (const int32_t r = claim.Claim()) return r;
  const bool show = showProgress != 0;
  state.SetProgress(state.ProgressSlot(), show);
  if (show) OpenProgress(state, 1, 1, localFile);

  CLocalSource source;
  int32_t r = source.Open(localFile);
  if (!r) {
    // The plain content is made now, so it carries the current time.
    const LocalTime now = GetLocalTime();
    if (ProgressSlot* rec = show ? ShownRecord(state) : nullptr) {
      rec->SetCaption("Download File....");
      rec->m_nDoneBlocks = 0;
      rec->SetFile(ShortenedLabel(localFile, PathSeparator()));
    }
    r = SendFile(port, state, source, now, terminalFile, static_cast<uint8_t>(option), show, restore);
  }
  const int32_t slot = state.ProgressSlot();
  claim.Release();
  if (show) FinishProgress(slot, true);
  return r;
}

}  // namespace hx
