// Building and reading the simulator's packets.
#include "sim/wire.h"

#include <algorithm>
#include <cstring>

namespace hxsim::wire {

// Converts between the simulator's packets and their fields one byte at a time, so the result does
// not depend on the host's byte order. Make lays out each packet built here, with MakeAck and
// Blocks supplying its fields, and Parse reads a header back through the same helpers.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t U32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v & 0xFF);
}

bool Parse(const uint8_t* packet, size_t length, Header* h) {
  // The size test must come first, since U16 reads two bytes; on false the caller's header stays
  // untouched.
  if (length < kHeader || U16(packet) != length) return false;
  h->length = U16(packet);
  h->cls = packet[2];
  h->command = packet[3];
  h->total = U32(packet + 8);
  h->sequence = U32(packet + 12);
  h->attempt = packet[16];
  return true;
}

Packet Make(uint8_t cls, uint8_t command, const uint8_t* payload, size_t payloadLen, uint32_t total, uint32_t sequence,
            uint8_t attempt) {
  Packet p(kHeader + payloadLen);
  PutU16(p.data(), static_cast<uint16_t>(p.size()));
  p[2] = cls;
  p[3] = command;
  std::memcpy(p.data() + 4, "0001", 4);
  PutU32(p.data() + 8, total);
  PutU32(p.data() + 12, sequence);
  p[16] = attempt;
  // An empty payload may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (payloadLen) std::memcpy(p.data() + kHeader, payload, payloadLen);
  return p;
}

Packet MakeAck(const Header& request, uint8_t status, uint8_t attempt) {
  return Make(kAck, request.command, &status, 1, request.total, request.sequence, attempt);
}

std::vector<Packet> Blocks(uint8_t command, const uint8_t* data, size_t length) {
  // Rounds up: 2500 bytes give 3523 / 1024 = 3 packets, carrying 1024, 1024 and 452 bytes; zero
  // bytes would give 0, raised to 1.
  const size_t count = std::max<size_t>(1, (length + kBlock - 1) / kBlock);
  std::vector<Packet> packets;
  packets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t off = i * kBlock;
    const size_t n = std::min(kBlock, length - std::min(length, off));
    packets.push_back(
        Make(kData, command, n ? data + off : nullptr, n, static_cast<uint32_t>(count), static_cast<uint32_t>(i + 1)));
  }
  return packets;
}

}  // namespace hxsim::wire
