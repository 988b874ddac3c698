#include "commands/single_command.h"

#include <algorithm>

#include "api/result_codes.h"
#include "hexlane/hexlane.h"

namespace hx {

int CommandEventIndex(uint8_t code) {
  if (code >= 1 && code <= 9) return code - 1;
  if (code >= 16 && code <= 21) return code - 7;
  return -1;
}

int32_t RunClaimedDataCommand(CTerminalPort& port, CommandScope& cmd, uint8_t code,
                              const std::vector<uint8_t>& payload,
                              const std::function<int32_t(const uint8_t*, uint32_t)>& take) {
  hx::Event& event = port.m_ahCmdEvent[CommandEventIndex(code)];
  if (const int32_t r = cmd.Begin(event)) return r;
  std::vector<uint8_t> packet = BuildPacket(code, payload.data(), payload.size());
  if (const int32_t r = port.SendWithRetry(2, packet)) return r;
  if (const int32_t r = port.WaitReply(event)) return r;
  std::lock_guard<std::mutex> lock(port.m_replyLock);
  return take(port.m_abyReply, port.m_dwDataLen);
}

int32_t RunClaimedStatusCommand(CTerminalPort& port, CommandScope& cmd, uint8_t code,
                                const std::vector<uint8_t>& payload) {
  return RunClaimedDataCommand(port, cmd, code, payload,
                               [](const uint8_t* reply, uint32_t) { return StatusResult(reply[0]); });
}

int32_t RunDataCommand(CTerminalPort& port, uint8_t code, const std::vector<uint8_t>& payload,
                       const std::function<int32_t(const uint8_t*, uint32_t)>& take) {
  CommandScope cmd(port);
  if (const int32_t r = cmd.Claim()) return r;
  return RunClaimedDataCommand(port, cmd, code, payload, take);
}

int32_t RunStatusCommand(CTerminalPort& port, uint8_t code, const std::vector<uint8_t>& payload) {
  CommandScope cmd(port);
  if (const int32_t r = cmd.Claim()) return r;
  return RunClaimedStatusCommand(port, cmd, code, payload);
}

int32_t RunListingCommand(CTerminalPort& port, const std::vector<uint8_t>& payload,
                          std::vector<uint8_t>* listing) {
  CommandScope cmd(port);
  if (const int32_t r = cmd.Claim()) return r;
  hx::Event& event = port.m_ahCmdEvent[1];
  if (const int32_t r = cmd.Begin(event)) return r;
  std::vector<uint8_t> packet = BuildPacket(2, payload.data(), payload.size());
  if (const int32_t r = port.SendWithRetry(2, packet)) return r;
  const int32_t r = port.WaitReply(event);
  std::lock_guard<std::mutex> lock(port.m_replyLock);
  if (r == 0 && port.m_pListBuf) {
    const size_t n = std::min<size_t>(port.m_dwDataLen, port.m_pListBuf->size() - 1);
    listing->assign(port.m_pListBuf->begin(), port.m_pListBuf->begin() + static_cast<std::ptrdiff_t>(n));
  }
  port.m_pListBuf.reset();
  return r;
}

}  // namespace hx
