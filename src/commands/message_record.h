// The command-22 message record, the same in both directions, and the
// packets that carry it from the host: a text message in one packet, scanner
// input cut into 1024-byte blocks.
//
//   0  u8  kind (1 message, 0 scanner input)   25 14 bytes long text
//   1  12 bytes first short text (4 used)      39 u32 data length n
//   13 12 bytes second short text (4 used)     43 n data bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx {

constexpr size_t kRecordHeadSize = 43;
constexpr size_t kShortTextMax = 4;
constexpr size_t kLongTextMax = 14;
constexpr int32_t kMessageDataMax = 100;  // HX_SendMessage
constexpr int32_t kScanDataMax = 2047;    // HX_SendScanHID
constexpr uint8_t kKindMessage = 1;
constexpr uint8_t kKindScanInput = 0;

// 0, or 2807 for the first of: text1 longer than 4 characters, text2 longer
// than 4, text3 longer than 14, n outside 0..maxData (or no data for n > 0).
// A null text counts as empty.
int32_t CheckMessageArgs(const char* text1, const char* text2, const char* text3, const void* data, int32_t n,
                         int32_t maxData);

// The record of checked arguments: 43 + n bytes.
std::vector<uint8_t> EncodeMessageRecord(uint8_t kind, const char* text1, const char* text2, const char* text3,
                                         const void* data, int32_t n);

// HX_SendMessage's one packet (60 + n bytes).
std::vector<uint8_t> BuildTextMessagePacket(const std::vector<uint8_t>& record);

// HX_SendScanHID's packets: the record cut into blocks of 1024 bytes, the
// first one carrying the head, numbered 1..T.
std::vector<std::vector<uint8_t>> BuildScanInputPackets(const std::vector<uint8_t>& record);

}  // namespace hx
