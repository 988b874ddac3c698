// The byte shift of scrambled local files. Scrambling a file and restoring it
// before a download must use the same key, so both sides go through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx {

using ScrambleKey = std::array<int32_t, 10>;

// Chosen at build time (HEXLANE_FILE_SCRAMBLE_KEY); only the low 8 bits of
// each entry take effect.
extern const ScrambleKey FileScrambleKey;

// Byte i of the file becomes (byte + key[i mod 10]) mod 256. `offset` is the
// file position of data[0], so a file can be handled in pieces.
void ScrambleBytes(uint8_t* data, size_t size, uint64_t offset, const ScrambleKey& key = FileScrambleKey);
// The inverse: (byte - key[i mod 10]) mod 256.
void RestoreBytes(uint8_t* data, size_t size, uint64_t offset, const ScrambleKey& key = FileScrambleKey);

}  // namespace hx
