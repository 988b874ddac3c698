// When a local file was last modified, in local time.
#pragma once

#include "platform/clock.h"

namespace hx {

// False when the file's times cannot be read.
bool FileModifiedLocalTime(const char* path, LocalTime* out);

}  // namespace hx
