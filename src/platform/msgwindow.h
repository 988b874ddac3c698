// Message windows: post (message, wParam, lParam) to a window and take the
// messages out in order. Posting to a window that is gone fails harmlessly.
#pragma once

#include <cstdint>

#include "hexlane/hxwindow.h"

namespace hx {

HXWND CreateMsgWindow();
bool DestroyMsgWindow(HXWND window);
bool PostMsg(HXWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// 1 taken, 0 time-out, -1 unknown window.
int32_t GetMsg(HXWND window, int32_t timeoutMs, uint32_t* message, uintptr_t* wParam, intptr_t* lParam);

}  // namespace hx
