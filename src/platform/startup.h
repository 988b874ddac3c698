// What the library asks of the system when it loads: the sockets service,
// a message for the user when that fails, and the folder conventions.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// Starts the sockets service (Windows Sockets; nothing to do on POSIX).
bool StartSockets();
// Shows the library's string resource `id` in a message box (Windows only).
void ShowResourceMessage(int32_t id);
// The string resource `id` of the library's module as UTF-8; empty when none.
std::string ResourceString(int32_t id);

// The IsWow64Process probe: 1 for a 32-bit process on 64-bit Windows, 0 when
// not, 2 when the probe is missing or fails (and always 2 off Windows).
int32_t IsWow64();

namespace testing {
// The next StartSockets calls fail; ShowResourceMessage then only records the
// text it would show (read it with LastShownMessage). For tests only.
void FailSocketStartup(bool fail);
std::string LastShownMessage();
}  // namespace testing

}  // namespace hx
