// The library-wide channel state, taken and cleared under its lock.
#include "protocol/channel_state.h"

#include <cstring>

#include "link/itransport.h"
#include "protocol/assembly.h"

namespace hx {

int32_t LastChannelCommand() {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  return shared.lastChanCmd;
}

// Takes the shared lock, which is not recursive, so a caller already holding it, as a broadcast's
// end does, must write lastChanCmd directly.
void SetLastChannelCommand(int32_t code) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  shared.lastChanCmd = code;
}

ChannelData TakeSingleChannel(bool onlyWhenWaiting) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  ChannelData d;
  d.command = shared.lastChanCmd;
  // With length 12 but last command 0, both stay as they are and only the command is reported.
  // Without the flag, even a zero length counts as present.
  if (onlyWhenWaiting && (shared.chanLen == 0 || shared.lastChanCmd == 0)) return d;
  d.present = true;
  d.len = shared.chanLen;
  d.bytes.assign(shared.chanBuf, shared.chanBuf + shared.chanLen);
  std::memset(shared.chanBuf, 0, sizeof shared.chanBuf);
  shared.chanLen = 0;
  shared.lastChanCmd = 0;
  return d;
}

// The old bytes stay in chanBuf; the zero length is what marks them gone.
void ClearSingleChannel() {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  shared.chanLen = 0;
  shared.lastChanCmd = 0;
}

ChannelData TakeBroadcastData() {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  ChannelData d;
  d.command = shared.lastChanCmd;
  OrderedAssembly& a = shared.bcast;
  if (a.active) return d;  // a newer broadcast has begun: what woke the caller is gone
  // Everything is read out before Reset(true), which frees the data and zeroes dataLen and
  // complete.
  d.present = a.complete;
  d.len = a.dataLen;
  d.bytes = std::move(a.data);
  a.Reset(true);
  shared.lastChanCmd = 0;
  return d;
}

// These three use atomics and take no lock, so they can be called with the shared lock held.
int32_t BroadcastResult() { return SharedReceive().bcastResult.load(); }
void SetBroadcastResult(int32_t result) { SharedReceive().bcastResult = result; }
uint8_t BroadcastAckStatus() { return SharedReceive().bcastAckStatus.load(); }

void StoreSenderAddress(const char* address) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  // Copies all 20 bytes whatever the text's length, so the source must be that large; the last
  // byte is then forced to NUL.
  std::memcpy(shared.sender, address, sizeof shared.sender);
  shared.sender[sizeof shared.sender - 1] = '\0';
}

void CopySenderAddress(char* out) {
  auto& shared = SharedReceive();
  std::lock_guard<std::mutex> lock(shared.lock);
  std::memcpy(out, shared.sender, sizeof shared.sender);
}

}  // namespace hx
