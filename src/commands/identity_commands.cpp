// Terminal identity, clock and settings: protocol version, information
// block, clock, agent and service identifiers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "commands/identity_commands.h"

#include "commands/service_id.h"
#include "commands/single_command.h"
#include "hexlane/hexlane.h"
#include "protocol/packet.h"

namespace hx {

// Reads and sets the terminal's identity data, one transaction per call. The queries copy the
// reply into locals inside the callback and write the caller's outputs only once the result is 0,
// so a failed call leaves them untouched. The setters build a compact payload from checked
// arguments. SetAgentID takes the port claim itself, because its identifiers are checked between
// the purge and the claim.
int32_t GetPDTProtocolVer(CCommandPort& port, int32_t* first, int32_t* second) {
  if (!first || !second) return HX_ERR_INVALID_ARG;
  int32_t v[2] = {};
  const int32_t r = RunDataCommand(port, Cmd::ProtocolVersion, {}, [&](const uint8_t* data, uint32_t) {
    // Both numbers are signed bytes: 0xFF is reported as -1.
    v[0] = SignedByte(data[0]);
    v[1] = SignedByte(data[1]);
    return 0;
  });
  if (r != 0) return r;
  *first = v[0];
  *second = v[1];
  return 0;
}

int32_t GetPDTInformation(CCommandPort& port, char* out[8]) {
  for (int i = 0; i < 8; ++i)
    if (!out[i]) return HX_ERR_INVALID_ARG;
  uint8_t info[160] = {};
  const int32_t r = RunDataCommand(port, Cmd::Information, {}, [&](const uint8_t* data, uint32_t) {
    std::memcpy(info, data, sizeof info);
    return 0;
  });
  if (r != 0) return r;
  // The fourth output takes the fifth field and the fifth output the fourth.
  static constexpr int kField[8] = {0, 1, 2, 4, 3, 5, 6, 7};
  // Each output needs 20 bytes and gets no terminator. For i = 3 the source offset is 80, for i =
  // 4 it is 60.
  for (int i = 0; i < 8; ++i) std::memcpy(out[i], info + static_cast<std::size_t>(20 * kField[i]), 20);
  return 0;
}

int32_t SetPDTTime(CCommandPort& port, const void* time14) {
  if (!time14) return HX_ERR_INVALID_ARG;
  const auto* p = static_cast<const uint8_t*>(time14);
  // Exactly 14 bytes are read and sent, with no check of their content.
  return RunStatusCommand(port, Cmd::SetTime, std::vector<uint8_t>(p, p + 14));
}

int32_t SetAgentID(CCommandPort& port, const char* a, const char* b) {
  CPortClaim claim(port.Link());
  if (const int32_t r = port.CheckAndPurge()) return r;
  const size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0;
  // A null identifier has length 0 and so fails the minimum of 4.
  if (la < 4 || la > 8 || lb < 4 || lb > 8) return HX_ERR_INVALID_ARG;
  if (const int32_t r = claim.Claim()) return r;
  uint8_t buf[18];
  buf[0] = static_cast<uint8_t>(la);
  std::copy_n(a, la, buf + 1);
  buf[1 + la] = static_cast<uint8_t>(lb);
  std::copy_n(b, lb, buf + 2 + la);
  // Only the used part is sent: lengths 4 and 5 give 2 + 4 + 5 = 11 bytes, at most 18.
  return RunClaimedStatusCommand(port, Cmd::SetAgentId, std::vector<uint8_t>(buf, buf + 2 + la + lb));
}

int32_t SetServiceID(CCommandPort& port, const char* a, const char* b) {
  // Checked before the purge, unlike the agent identifiers.
  if (port.Link().IsBusy()) return HX_ERR_BUSY;
  const size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0;
  // The second part is optional: null or empty sends just the 8 bytes, while 3 characters add a
  // count byte and make 12.
  if (la != 8 || lb > 8) return HX_ERR_INVALID_ARG;
  uint8_t buf[17];
  std::copy_n(a, 8, buf);
  size_t n = 8;
  if (lb > 0) {
    buf[8] = static_cast<uint8_t>(lb);
    std::copy_n(b, lb, buf + 9);
    n = 9 + lb;
  }
  return RunStatusCommand(port, Cmd::SetServiceId, std::vector<uint8_t>(buf, buf + n));
}

int32_t GetServiceID(CCommandPort& port, unsigned char* id8, unsigned char* rest) {
  if (!id8 || !rest) return HX_ERR_INVALID_ARG;
  uint8_t reply[17] = {};
  int32_t n = 0;
  const int32_t r = RunDataCommand(port, Cmd::GetServiceId, {}, [&](const uint8_t* data, uint32_t) {
    n = SignedByte(data[8]);
    if (n < 0 || n > 8) return HX_ERR_INVALID_ARG;  // not from a terminal that obeys the limits
    // The bound on n keeps the copy within reply: at most 9 + 8 = 17 bytes.
    std::memcpy(reply, data, 9 + static_cast<size_t>(n));
    return 0;
  });
  if (r != 0) return r;
  std::memcpy(id8, reply, 8);
  UnscrambleServiceId(id8, 8);
  // No terminator is added; rest needs room for 8 bytes.
  std::memcpy(rest, reply + 9, static_cast<size_t>(n));
  UnscrambleServiceId(rest, n);
  return 0;
}

}  // namespace hx
