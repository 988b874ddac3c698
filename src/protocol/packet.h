// The terminal packet: a 17-byte header, then the payload. Numbers are little-endian.
//
//   0  u16 length (header included)   8  u32 total
//   2  u8  class (0 data, 1 ack)      12 u32 sequence (from 1)
//   3  u8  command                    16 s8  attempt
//   4  "0001" tag                     17 payload
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx {

constexpr size_t kHeaderSize = 17;
constexpr size_t kBlockSize = 1024;
constexpr size_t kMaxPacketLarge = 17 + 4096;  // read limit on serial-type ports
constexpr size_t kMaxPacketSmall = 17 + 1024;  // read limit on WiFi and USB ports
constexpr size_t kReplySize = 4096;
constexpr size_t kCommandBufferSize = 4200;

constexpr uint8_t kClassData = 0;
constexpr uint8_t kClassAck = 1;

struct PacketHeader {
  uint16_t length = kHeaderSize;
  uint8_t cls = kClassData;
  uint8_t command = 0;
  std::array<char, 4> tag{'0', '0', '0', '1'};
  uint32_t total = 1;
  uint32_t sequence = 1;
  int8_t attempt = 0;
};

using PurgeKey = std::array<uint8_t, 9>;    // header bytes 3..11
using ResendKey = std::array<uint8_t, 14>;  // header bytes 3..16

// A status or count byte the terminal sends as a signed value (two's complement).
constexpr int32_t SignedByte(uint8_t b) { return b < 0x80 ? b : b - 0x100; }
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteHeader(uint8_t* out, const PacketHeader& h);
PacketHeader ReadHeader(const uint8_t* in);

// A whole packet: header for the command (total/sequence as given) and payload.
std::vector<uint8_t> BuildPacket(uint8_t command, const uint8_t* payload, size_t payloadLen, uint32_t total = 1,
                                 uint32_t sequence = 1, uint8_t cls = kClassData);

// Cuts data into blocks of kBlockSize and numbers them 1..total. firstPayload,
// when given, becomes packet 1 (a description packet) and counts in total.
// Empty data without a first payload gives one empty packet.
std::vector<std::vector<uint8_t>> BuildMessage(uint8_t command, const uint8_t* data, size_t len,
                                               const std::vector<uint8_t>* firstPayload = nullptr);

inline void SetAttempt(uint8_t* packet, uint8_t attempt) { packet[16] = attempt; }

PurgeKey MakePurgeKey(const uint8_t* packet);
ResendKey MakeResendKey(const uint8_t* packet);

}  // namespace hx
