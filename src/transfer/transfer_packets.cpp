// Layouts of the transfer packets and the path texts of transfers.
#include "transfer/transfer_packets.h"

#include <cstdio>
#include <cstring>

#include "platform/path.h"
#include "protocol/packet.h"

namespace hx {

// Rounds up, so a partial last block counts as a whole one; size 0 gives 0.
uint32_t BlockCount(uint64_t size) { return static_cast<uint32_t>((size + kBlockSize - 1) / kBlockSize); }

// One more than the data blocks, so an empty file still has a total of 1.
uint32_t DownloadTotal(uint64_t size) { return BlockCount(size) + 1; }

std::vector<uint8_t> BuildUploadRequest(const std::string& terminalName) {
  std::vector<uint8_t> payload(2 + terminalName.size());
  PutU16(payload.data(), static_cast<uint16_t>(terminalName.size()));
  std::memcpy(payload.data() + 2, terminalName.data(), terminalName.size());
  return BuildPacket(kCmdUpload, payload.data(), payload.size());
}

// Gives 4 + 5 * 2 = 14 digits, zero-padded: 7 March 2024, 09:05:02 becomes "20240307090502".
// BuildDescription copies exactly 14 bytes, so the width must not change.
std::string TimeDigits(const LocalTime& t) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return std::string(digits, 14);
}

// Payload offsets: 0 file size, 4 time digits, 18 option, 19 name length, 21 the name without a
// terminator.
std::vector<uint8_t> BuildDescription(uint32_t fileSize, const LocalTime& modified, uint8_t option,
                                      const std::string& terminalName, uint32_t total) {
  std::vector<uint8_t> payload(21 + terminalName.size());
  PutU32(payload.data(), fileSize);
  const std::string digits = TimeDigits(modified);
  std::memcpy(payload.data() + 4, digits.data(), 14);
  payload[18] = option;
  PutU16(payload.data() + 19, static_cast<uint16_t>(terminalName.size()));
  std::memcpy(payload.data() + 21, terminalName.data(), terminalName.size());
  return BuildPacket(kCmdDownload, payload.data(), payload.size(), total, 1);
}

// The block index counts from 0. The packet buffer is resized in place, so a caller can reuse one
// vector for successive blocks.
void BuildBlock(uint8_t command, const uint8_t* data, size_t size, uint32_t block, uint32_t total, uint32_t sequence,
                std::vector<uint8_t>& packet) {
  const size_t offset = size_t{block} * kBlockSize;
  // The offset is compared first because the unsigned size - offset would wrap; a block past the
  // end becomes a bare header.
  const size_t m = offset < size ? std::min(kBlockSize, size - offset) : 0;
  packet.resize(kHeaderSize + m);
  PacketHeader h;
  h.length = static_cast<uint16_t>(kHeaderSize + m);
  h.command = command;
  h.total = total;
  h.sequence = sequence;
  WriteHeader(packet.data(), h);
  if (m) std::memcpy(packet.data() + kHeaderSize, data + offset, m);
}

std::string ShortenedLabel(const std::string& path, char sep) {
  if (path.size() <= 30) return path;
  const size_t first = FindFirstChar(path, sep);
  const std::string head = first == std::string::npos ? std::string() : path.substr(0, first);
  const size_t last = FindLastChar(path, sep);
  const size_t secondLast =
      last == std::string::npos ? std::string::npos : FindLastChar(std::string_view(path).substr(0, last), sep);
  const std::string tail = secondLast == std::string::npos ? path : path.substr(secondLast);
  return head + sep + sep + "..." + sep + tail;
}

}  // namespace hx
