/*
 * Converts between PacketHeader and its wire bytes and builds outgoing packets. BuildMessage cuts
 * the data and calls BuildPacket for each block, which has WriteHeader fill the front of the
 * buffer; ReadHeader is the reverse. The two key functions copy raw header bytes from the command
 * onward. Functions that take a raw packet pointer check no size, so the caller must supply a full
 * header.
 */
#include "protocol/packet.h"

#include <algorithm>
#include <cstring>

namespace hx {

void WriteHeader(uint8_t* out, const PacketHeader& h) {
  PutU16(out, h.length);
  out[2] = h.cls;
  out[3] = h.command;
  std::memcpy(out + 4, h.tag.data(), 4);
  PutU32(out + 8, h.total);
  PutU32(out + 12, h.sequence);
  out[16] = static_cast<uint8_t>(h.attempt);
}

PacketHeader ReadHeader(const uint8_t* in) {
  PacketHeader h;
  h.length = GetU16(in);
  h.cls = in[2];
  h.command = in[3];
  std::memcpy(h.tag.data(), in + 4, 4);
  h.total = GetU32(in + 8);
  h.sequence = GetU32(in + 12);
  h.attempt = static_cast<int8_t>(in[16]);
  return h;
}

std::vector<uint8_t> BuildPacket(uint8_t command, const uint8_t* payload, size_t payloadLen, uint32_t total,
                                 uint32_t sequence, uint8_t cls) {
  std::vector<uint8_t> packet(kHeaderSize + payloadLen);
  PacketHeader h;
  // The length field has 16 bits, so a payload must not exceed 65518 bytes.
  h.length = static_cast<uint16_t>(kHeaderSize + payloadLen);
  h.cls = cls;
  h.command = command;
  h.total = total;
  h.sequence = sequence;
  WriteHeader(packet.data(), h);
  if (payloadLen) std::memcpy(packet.data() + kHeaderSize, payload, payloadLen);
  return packet;
}

std::vector<std::vector<uint8_t>> BuildMessage(uint8_t command, const uint8_t* data, size_t len,
                                               const std::vector<uint8_t>* firstPayload) {
  // Rounds up: 2500 bytes give (2500 + 1023) / 1024 = 3 blocks, of 1024, 1024 and 452 bytes.
  size_t blocks = (len + kBlockSize - 1) / kBlockSize;
  if (blocks == 0 && !firstPayload) blocks = 1;
  const uint32_t total = static_cast<uint32_t>(blocks + (firstPayload ? 1 : 0));
  std::vector<std::vector<uint8_t>> packets;
  packets.reserve(total);
  uint32_t seq = 1;
  if (firstPayload) packets.push_back(BuildPacket(command, firstPayload->data(), firstPayload->size(), total, seq++));
  for (size_t b = 0; b < blocks; ++b) {
    const size_t off = b * kBlockSize;
    const size_t n = std::min(kBlockSize, len - std::min(len, off));
    packets.push_back(BuildPacket(command, data ? data + off : nullptr, n, total, seq++));
  }
  return packets;
}

// Covers command, tag and total but not the sequence, so packets of one message share the key.
PurgeKey MakePurgeKey(const uint8_t* packet) {
  PurgeKey k;
  std::memcpy(k.data(), packet + 3, k.size());
  return k;
}

// Reaches on through sequence and attempt, so it singles out one packet of the message.
ResendKey MakeResendKey(const uint8_t* packet) {
  ResendKey k;
  std::memcpy(k.data(), packet + 3, k.size());
  return k;
}

}  // namespace hx
