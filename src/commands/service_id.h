// The scrambling of service identifiers between terminal and host. The
// constants are build settings shared with the terminals' firmware.
#pragma once

#include <cstdint>

namespace hx {

// Restores identifier bytes as the terminal scrambled them, in place.
void UnscrambleServiceId(uint8_t* buf, int32_t count);
// The terminal's side: the inverse of UnscrambleServiceId.
void ScrambleServiceId(uint8_t* buf, int32_t count);

}  // namespace hx
