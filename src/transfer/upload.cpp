// The upload: ask the terminal for one of its files and let the receive side
// write what arrives into a new file beside the local one, which takes its
// place once complete. The wait ends when the file is
// complete or fails, when the port is closed, or when the terminal falls
// silent before its last packet for as long as a reply may take (once the
// last packet is in, the watchdog's rule for gaps applies instead), or when
// the user cancels, even while no packet comes. A terminal still sending the
// rest of a file given up on is not silent: its answer comes after that.
#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/port_claim.h"
#include "platform/clock.h"
#include "transfer/transfer_common.h"
#include "transfer/transfer_packets.h"
#include "transfer/transfers.h"

namespace hx {

namespace {

constexpr EventId kUploadDone = Ev(CmdEv::Upload);

int32_t WaitForIncomingFile(CCommandPort& port, CTransferState& state) {
  CReceiver& rx = port.Receiver();
  const int32_t silence = port.ReplyTimeoutMs();
  const int32_t slice = std::clamp(silence / 20, 1, 250);
  uint64_t seen = rx.FilePacketsArrived();
  int64_t lastSign = MonotonicMs();
  for (;;) {
    if (rx.WaitEvent(kUploadDone, slice)) break;
    if (CancelRequested(state)) {
      // Cancelled while no packet comes to notice it: the upload ends now.
      Transport().SetTransStatus(port.Handle(), 1);
      port.Link().SetResult(HX_ERR_CANCELLED);
      break;
    }
    const uint64_t now = rx.FilePacketsArrived();
    if (now != seen || rx.Assembly(AsmKind::File).guarded) {
      seen = now;
      lastSign = MonotonicMs();
      continue;
    }
    if (MonotonicMs() - lastSign >= silence) {
      Transport().SetTransStatus(port.Handle(), 1);
      port.Link().SetResult(HX_ERR_TIMEOUT);
      break;
    }
  }
  rx.ResetEvent(kUploadDone);
  const int32_t r = port.Link().Result();
  // Given up on (silence, cancel, a failure): packets of this file that come
  // late must not be taken as the next upload's.
  if (r) rx.DropAssembly(AsmKind::File);
  return r;
}

int32_t ReceiveFile(CCommandPort& port, CTransferState& state, const char* terminalFile, const char* localFile,
                    bool show) {
  CLinkState& link = port.Link();
  if (!state.OpenLocalFile(localFile)) return HX_ERR_FILE_NOT_OPENED;
  link.PurgeErrors();
  Transport().SetTransStatus(link.Handle(), 0);
  link.SetResult(0);
  port.Receiver().ResetEvent(kUploadDone);
  // The display is set before the request goes out: the first packets may be
  // counted before the send call has even returned.
  if (ProgressSlot* rec = show ? ShownRecord(state) : nullptr) {
    rec->SetCaption("Upload Files....");
    rec->SetFile(terminalFile);
    rec->m_nDoneBlocks = 0;
  }
  int32_t r = link.IsDetached() ? HX_ERR_NO_PORT : 0;
  if (!r) {
    std::vector<uint8_t> request = BuildUploadRequest(terminalFile);
    r = port.SendWithRetry(kRequestChannel, request);
  }
  if (!r) r = WaitForIncomingFile(port, state);
  // A write that failed may only show when the file is flushed: no file is
  // reported complete that is not on disk whole, and a failed one leaves
  // the user's file of that name as it was.
  if (r)
    state.DiscardLocalFile();
  else if (!state.CloseLocalFile())
    r = HX_ERR_FILE_NOT_OPENED;
  return r;
}

}  // namespace

int32_t UploadFile(CCommandPort& port, CTransferState& state, const char* terminalFile, const char* localFile,
                   int32_t showProgress) {
  if (!terminalFile || !localFile || std::strlen(terminalFile) > kMaxTerminalName) return HX_ERR_INVALID_ARG;
  // The busy test comes first, so a refused call leaves the running
  // transfer's progress record and dialog alone.
  CPortClaim claim(port.Link());
  if (const int32_t r = claim.Claim()) return r;
  const bool show = showProgress != 0;
  state.SetProgress(state.ProgressSlot(), show);
  if (show) OpenProgress(state, 1, 1, terminalFile);
  const int32_t r = ReceiveFile(port, state, terminalFile, localFile, show);
  const int32_t slot = state.ProgressSlot();
  claim.Release();
  if (show) FinishProgress(slot, true);
  return r;
}

}  // namespace hx
