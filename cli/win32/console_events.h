// The tool's handler of console events: Windows calls it on a thread of its
// own when Ctrl-C or Ctrl-Break is pressed or the console goes away.
#pragma once

#include <windows.h>

namespace hxcli {

// TRUE: the event was taken (counted by the InterruptCatch objects alive);
// FALSE: the next handler decides, which for Ctrl-C by default ends the tool.
BOOL WINAPI OnConsoleEvent(DWORD event);

}  // namespace hxcli
