// The firmware upgrade: the image in acknowledged blocks, then the wait for
// the terminal's final packet with the installation's status. The wait is
// long (installing takes its time) but bounded, and cannot be cancelled.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/port_claim.h"
#include "protocol/status.h"
#include "protocol/timing.h"
#include "transfer/local_source.h"
#include "transfer/transfer_common.h"
#include "transfer/transfer_packets.h"
#include "transfer/transfers.h"

namespace hx {

namespace {

constexpr EventId kFirmwareDone = Ev(CmdEv::Firmware);

int32_t SendFirmware(CCommandPort& port, CTransferState& state, const char* localFile, bool show) {
  CLinkState& link = port.Link();
  CReceiver& rx = port.Receiver();
  CLocalSource source;
  if (int32_t r = source.Open(localFile)) return r;
  const uint64_t size = source.Size();
  // Nothing to send: the terminal would have nothing to install and never answer.
  if (size == 0) return HX_ERR_INVALID_ARG;

  link.PurgeErrors();
  link.SetResult(0);
  rx.ResetEvent(kFirmwareDone);
  rx.ResetEvent(kFileAckEvent);
  state.ResetAckCount();
  if (link.IsDetached()) return HX_ERR_NO_PORT;

  const uint32_t total = BlockCount(size);
  if (ProgressSlot* rec = show ? ShownRecord(state) : nullptr) {
    rec->SetCaption("Download UpgradeFW File....");
    rec->m_nTotalBlocks = total;
    rec->m_nDoneBlocks = 0;
  }
  std::vector<uint8_t> packet;
  uint8_t block[kBlockSize];
  for (uint32_t k = 1; k <= total; ++k) {
    const uint64_t offset = uint64_t{k - 1} * kBlockSize;
    const size_t m = static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - offset));
    // A read failure or a changed size ends the upgrade before the terminal
    // has an image to install.
    const int32_t stop = link.Result() != 0 ? link.Result() : source.ReadNext(block, m) ? 0 : HX_ERR_FILE_NOT_OPENED;
    if (stop != 0) {
      link.Purge(2, packet);
      rx.ResetEvent(kFirmwareDone);
      rx.ResetEvent(kFileAckEvent);
      return stop;
    }
    BuildBlock(kCmdFirmware, block, m, 0, total, k, packet);
    if (int32_t r = port.SendAcknowledged(packet, false)) {
      rx.ResetEvent(kFirmwareDone);
      rx.ResetEvent(kFileAckEvent);
      return r;
    }
  }
  const bool done = rx.WaitEvent(kFirmwareDone, FirmwareInstallWaitMs());
  rx.ResetEvent(kFirmwareDone);
  rx.ResetEvent(kFileAckEvent);
  if (!done && link.Result() == 0) link.SetResult(HX_ERR_TIMEOUT);
  if (link.Result() != 0) return link.Result();
  if (ProgressSlot* rec = show ? ShownRecord(state) : nullptr) {
    rec->m_nDoneBlocks = total;
    RefreshProgress(state.ProgressSlot());
  }
  const uint8_t status = port.ReadReply([](const uint8_t* reply, uint32_t) { return reply[0]; });
  return StatusResult(status);
}

}  // namespace

int32_t FirmwareInstallWaitMs() {
  if (const char* s = std::getenv("HEXLANE_FIRMWARE_WAIT_SECONDS")) {
    char* end = nullptr;
    const long seconds = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && seconds > 0)
      return seconds > 2000000 ? 2000000000 : static_cast<int32_t>(seconds * 1000);
  }
  return WaitMs(Wait::FirmwareInstall);
}

int32_t UpgradeFW(CCommandPort& port, CTransferState& state, const char* localFile, int32_t showProgress) {
  if (!localFile) return HX_ERR_INVALID_ARG;
  CPortClaim claim(port.Link());
  if (const int32_t r = claim.Claim()) return r;
  const bool show = showProgress != 0;
  state.SetProgress(state.ProgressSlot(), show);
  if (show) OpenProgress(state, 0, 1, localFile);
  const int32_t r = SendFirmware(port, state, localFile, show);
  const int32_t slot = state.ProgressSlot();
  claim.Release();
  if (show) FinishProgress(slot, true);
  return r;
}

}  // namespace hx
