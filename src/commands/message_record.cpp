// Building the command-22 record and its packets from the caller's arguments.
#include "commands/message_record.h"

#include <algorithm>
#include <cstring>

#include "hexlane/hexlane.h"
#include "protocol/command_table.h"
#include "protocol/packet.h"

namespace hx {

namespace {
// Checks a caller's message arguments, lays them out as one record and wraps that in packets.
// CheckMessageArgs must pass first: the encoder trusts the text lengths and n, and a longer text
// would run into the next field.
size_t Len(const char* s) { return s ? std::strlen(s) : 0; }

void PutText(uint8_t* at, const char* s) {
  if (s) std::copy_n(s, std::strlen(s), at);
}
}  // namespace

int32_t CheckMessageArgs(const char* text1, const char* text2, const char* text3, const void* data, int32_t n,
                         int32_t maxData) {
  if (Len(text1) > kShortTextMax || Len(text2) > kShortTextMax || Len(text3) > kLongTextMax) return HX_ERR_INVALID_ARG;
  if (n < 0 || n > maxData || (n > 0 && !data)) return HX_ERR_INVALID_ARG;
  return 0;
}

std::vector<uint8_t> EncodeMessageRecord(uint8_t kind, const char* text1, const char* text2, const char* text3,
                                         const void* data, int32_t n) {
  // The zero fill pads the text fields, since PutText copies no terminator.
  std::vector<uint8_t> r(kRecordHeadSize + static_cast<size_t>(n), 0);
  r[0] = kind;
  PutText(&r[1], text1);
  PutText(&r[13], text2);
  PutText(&r[25], text3);
  PutU32(&r[39], static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(&r[kRecordHeadSize], data, static_cast<size_t>(n));
  return r;
}

std::vector<uint8_t> BuildTextMessagePacket(const std::vector<uint8_t>& record) {
  return BuildPacket(CodeOf(Cmd::Message), record.data(), record.size());
}

std::vector<std::vector<uint8_t>> BuildScanInputPackets(const std::vector<uint8_t>& record) {
  // The largest scan record, 43 + 2047 = 2090 bytes, is cut into blocks of 1024, 1024 and 42.
  return BuildMessage(CodeOf(Cmd::Message), record.data(), record.size());
}

}  // namespace hx
