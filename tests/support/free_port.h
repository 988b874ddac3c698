// A loopback TCP port for tests that listen; kept out of line so that no
// socket header (on Windows, windows.h and its macros) reaches the tests.
#pragma once

#include <cstdint>

namespace hxtest {

// A loopback TCP port that was free a moment ago (0 when sockets fail).
uint16_t FreePort();

}  // namespace hxtest
