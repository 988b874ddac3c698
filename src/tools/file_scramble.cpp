// Shifting runs over an 80-byte pattern of the key (80 is a multiple of both
// the key length and common vector widths) so the loop vectorises.
#include "tools/file_scramble.h"

#include <iterator>

#ifndef HX_FILE_SCRAMBLE_KEY
// The build always passes the setting; compile-only checks do not, and get
// the same values as the cache default in settings.cmake.
#define HX_FILE_SCRAMBLE_KEY 0x5B, 0xC3, 0x17, 0xE8, 0x2D, 0x96, 0x71, 0xAF, 0x0E, 0xD4
#endif

namespace hx {

namespace {

constexpr int32_t kKeyValues[] = {HX_FILE_SCRAMBLE_KEY};
static_assert(std::size(kKeyValues) == 10, "FileScrambleKey needs ten values");

constexpr size_t kPatternSize = 80;

void ShiftBytes(uint8_t* data, size_t size, uint64_t offset, const ScrambleKey& key, bool restore) {
  uint8_t pattern[kPatternSize];
  const size_t phase = static_cast<size_t>(offset % key.size());
  for (size_t j = 0; j < kPatternSize; ++j) {
    const auto k = static_cast<uint8_t>(key[(phase + j) % key.size()]);
    pattern[j] = restore ? static_cast<uint8_t>(0u - k) : k;
  }
  while (size >= kPatternSize) {
    for (size_t j = 0; j < kPatternSize; ++j) data[j] = static_cast<uint8_t>(data[j] + pattern[j]);
    data += kPatternSize;
    size -= kPatternSize;
  }
  for (size_t j = 0; j < size; ++j) data[j] = static_cast<uint8_t>(data[j] + pattern[j]);
}

}  // namespace

const ScrambleKey FileScrambleKey = {kKeyValues[0], kKeyValues[1], kKeyValues[2], kKeyValues[3], kKeyValues[4],
                                     kKeyValues[5], kKeyValues[6], kKeyValues[7], kKeyValues[8], kKeyValues[9]};

void ScrambleBytes(uint8_t* data, size_t size, uint64_t offset, const ScrambleKey& key) {
  ShiftBytes(data, size, offset, key, false);
}

void RestoreBytes(uint8_t* data, size_t size, uint64_t offset, const ScrambleKey& key) {
  ShiftBytes(data, size, offset, key, true);
}

}  // namespace hx
