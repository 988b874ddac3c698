// The simulator's own packet framing, written apart from the library's packet
// code so that a framing fault on one side shows up against the other instead
// of hiding behind the same fault.
//
//   0  u16 length (header included)   8  u32 total
//   2  u8  class (0 data, 1 ack)      12 u32 sequence (from 1)
//   3  u8  command                    16 u8  attempt
//   4  "0001" tag                     17 payload
// Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hxsim::wire {

constexpr size_t kHeader = 17;
constexpr size_t kBlock = 1024;
constexpr uint8_t kData = 0;
constexpr uint8_t kAck = 1;

using Packet = std::vector<uint8_t>;

uint16_t U16(const uint8_t* p);
uint32_t U32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);

struct Header {
  uint16_t length = 0;
  uint8_t cls = 0;
  uint8_t command = 0;
  uint32_t total = 0;
  uint32_t sequence = 0;
  uint8_t attempt = 0;
};

// False when the bytes are shorter than a header or the length field
// disagrees with their number.
bool Parse(const uint8_t* packet, size_t length, Header* header);

Packet Make(uint8_t cls, uint8_t command, const uint8_t* payload, size_t payloadLen, uint32_t total = 1,
            uint32_t sequence = 1, uint8_t attempt = 0);
inline Packet MakeData(uint8_t command, const std::vector<uint8_t>& payload) {
  return Make(kData, command, payload.data(), payload.size());
}

// The acknowledgement of a request: its command, total and sequence, the
// given attempt byte and the status as the one payload byte.
Packet MakeAck(const Header& request, uint8_t status, uint8_t attempt);

// Data cut into numbered blocks of kBlock bytes; empty data gives one empty packet.
std::vector<Packet> Blocks(uint8_t command, const uint8_t* data, size_t length);
inline std::vector<Packet> Blocks(uint8_t command, const std::vector<uint8_t>& data) {
  return Blocks(command, data.data(), data.size());
}

}  // namespace hxsim::wire
