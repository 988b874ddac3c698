// Service identifiers travel scrambled in the answer to command 21. The
// constants are build settings shared with the terminals' firmware
// (src/commands/settings.cmake).
#pragma once

#include <cstdint>

namespace hx {

// Restores n scrambled bytes in place; byte i is unscrambled with table entry i % 5.
void UnscrambleServiceId(uint8_t* buf, int n);

// The inverse of UnscrambleServiceId, as a terminal applies it before answering.
// False (buf unchanged) when some byte has no scrambled form, which only
// happens with constants that do not make the unscrambling a bijection.
bool ScrambleServiceId(uint8_t* buf, int n);

}  // namespace hx
