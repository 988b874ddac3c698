// The packets of file transfers: the upload request (command 8), the
// download's description and data blocks (command 9) and the firmware
// blocks (command 23); block counts; and the texts a transfer shows or
// forms from paths. Plain functions, so every layout is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/command_table.h"

namespace hx {

constexpr uint8_t kCmdUpload = CodeOf(Cmd::Upload);
constexpr uint8_t kCmdDownload = CodeOf(Cmd::Download);
constexpr uint8_t kCmdFirmware = CodeOf(Cmd::Firmware);
constexpr size_t kMaxTerminalName = 511;

// Data blocks of a file of this size (1024 bytes each, the last one shorter).
uint32_t BlockCount(uint64_t size);
// Packets of a download: the description and one per block.
uint32_t DownloadTotal(uint64_t size);

// Command 8 naming the terminal's file: 19 + n bytes.
std::vector<uint8_t> BuildUploadRequest(const std::string& terminalName);
// The 14 digits "%Y%m%d%H%M%S" of a local time.
std::string TimeDigits(const LocalTime& t);
// Command 9's first packet: size, time digits, option, counted name; 38 + n bytes.
std::vector<uint8_t> BuildDescription(uint32_t fileSize, const LocalTime& modified, uint8_t option,
                                      const std::string& terminalName, uint32_t total);
// Block number `block` (from 0) of data, as packet `sequence` of total, into
// packet (reused from block to block so a transfer keeps one packet buffer).
void BuildBlock(uint8_t command, const uint8_t* data, size_t size, uint32_t block, uint32_t total, uint32_t sequence,
                std::vector<uint8_t>& packet);

// The label a scrambled download shows for its source: the path itself up to
// 30 characters, else its head before the first separator, then sep sep "..."
// sep, then the tail from the second-to-last separator on.
std::string ShortenedLabel(const std::string& path, char sep);

}  // namespace hx
