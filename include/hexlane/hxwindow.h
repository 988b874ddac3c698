/* Message windows. On Windows an HXWND is a window handle. On POSIX it is a
   message queue of the library's that stands in for a window: create one,
   hand it to HX_MSGRegister, and take what the library posts to it with
   HXW_GetMessage. */
#ifndef HEXLANE_HXWINDOW_H
#define HEXLANE_HXWINDOW_H

#include <stdint.h>

#if defined(_WIN32)
#  define HXAPI __stdcall
/* hexlane.dll's module-definition file exports every function by its plain
   name and ordinal, so the library's own code marks nothing for export. */
#  ifdef HEXLANE_BUILDING
#    define HX_EXPORT
#  else
#    define HX_EXPORT __declspec(dllimport)
#  endif
#else
#  define HXAPI
#  define HX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Same layout as the Windows HWND, so that one header serves both. */
typedef struct HWND__* HXWND;

/* Creates a message window; null when it cannot be made. */
HX_EXPORT HXWND HXAPI HXW_CreateWindow(void);
/* Destroys it; later posts to it fail. 0, or -1 for an unknown window. */
HX_EXPORT int32_t HXAPI HXW_DestroyWindow(HXWND window);
/* Queues a message. 0, or -1 for an unknown window. */
HX_EXPORT int32_t HXAPI HXW_PostMessage(HXWND window, uint32_t message, uintptr_t wParam,
                                        intptr_t lParam);
/* Takes the oldest message, waiting up to timeoutMs (negative: without limit).
   1 when a message was taken, 0 on time-out, -1 for an unknown window. */
HX_EXPORT int32_t HXAPI HXW_GetMessage(HXWND window, int32_t timeoutMs, uint32_t* message,
                                       uintptr_t* wParam, intptr_t* lParam);

#ifdef __cplusplus
}
#endif

#endif
