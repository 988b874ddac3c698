// A terminal's status byte as a result code.
#pragma once

#include <cstdint>

#include "hexlane/hexlane.h"

namespace hx {

// 0 for 0, else 2600 + s with s read as signed.
inline int32_t StatusResult(uint8_t status) {
  return status == 0 ? 0 : HX_ERR_TERMINAL_BASE + static_cast<int8_t>(status);
}

}  // namespace hx
