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

/* Progress dialogs, driven as UI automation drives a real dialog (the same
   names and meanings on every system). */

/* The open progress dialogs, oldest first: fills up to capacity handles and
   returns how many are open. */
HX_EXPORT int32_t HXAPI HXW_ListDialogs(HXWND* dialogs, int32_t capacity);
/* A control's text (id 0 = the caption), cut to bufferLen and NUL-terminated;
   returns its full length, -1 for an unknown dialog or control. */
HX_EXPORT int32_t HXAPI HXW_GetDlgItemText(HXWND dialog, int32_t id, char* buffer,
                                           int32_t bufferLen);
/* A progress bar's position (0 to 100); -1 when there is none. */
HX_EXPORT int32_t HXAPI HXW_GetDlgItemPos(HXWND dialog, int32_t id);
/* 1 shown, 0 hidden, -1 unknown. */
HX_EXPORT int32_t HXAPI HXW_IsDlgItemVisible(HXWND dialog, int32_t id);
/* Posts WM_COMMAND with the id (1 = Cancel or Enter, 2 = Esc) to the dialog;
   0, or -1 for an unknown dialog. */
HX_EXPORT int32_t HXAPI HXW_PressButton(HXWND dialog, int32_t id);

#ifdef __cplusplus
}
#endif

#endif
