/*
 * Sends one request packet on a command port and turns its answer into a result. The steps run in
 * a fixed order, and the first nonzero result ends the run and is returned unchanged. The claimed
 * functions hold this sequence, and the unclaimed ones put a port claim in front of it. A listing
 * is taken from the port as a whole instead of through a reader.
 */
#include "commands/single_command.h"

#include "hexlane/hexlane.h"
#include "protocol/status.h"

namespace hx {

int32_t RunClaimedDataCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload,
                              const TakeReply& take) {
  const EventId event = Command(code).waitEvent;
  if (const int32_t r = port.Begin(event)) return r;
  std::vector<uint8_t> packet = BuildPacket(CodeOf(code), payload.data(), payload.size());
  if (const int32_t r = port.SendWithRetry(kRequestChannel, packet)) return r;
  if (const int32_t r = port.WaitReply(event)) return r;
  return port.ReadReply([&](const uint8_t* data, uint32_t len) { return take(data, len); });
}

int32_t RunClaimedStatusCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload) {
  return RunClaimedDataCommand(port, code, payload,
                               [](const uint8_t* reply, uint32_t) { return StatusResult(reply[0]); });
}

int32_t RunDataCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload, const TakeReply& take) {
  // The claim is a local, so it lives until the command's result has been computed, on the early
  // returns too.
  CPortClaim claim(port.Link());
  if (const int32_t r = port.Claim(claim)) return r;
  return RunClaimedDataCommand(port, code, payload, take);
}

int32_t RunStatusCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload) {
  CPortClaim claim(port.Link());
  if (const int32_t r = port.Claim(claim)) return r;
  return RunClaimedStatusCommand(port, code, payload);
}

int32_t RunListingCommand(CCommandPort& port, const std::vector<uint8_t>& payload, std::vector<uint8_t>* listing) {
  CPortClaim claim(port.Link());
  if (const int32_t r = port.Claim(claim)) return r;
  const EventId event = Command(Cmd::DirDisk).waitEvent;
  if (const int32_t r = port.Begin(event)) return r;
  std::vector<uint8_t> packet = BuildPacket(CodeOf(Cmd::DirDisk), payload.data(), payload.size());
  if (const int32_t r = port.SendWithRetry(kRequestChannel, packet)) return r;
  const int32_t r = port.WaitReply(event);
  // Taken even when the wait failed, but handed over only on 0, so a failure leaves the caller's
  // vector as it was.
  std::vector<uint8_t> taken = port.TakeListing();
  if (r == 0) *listing = std::move(taken);
  return r;
}

}  // namespace hx
