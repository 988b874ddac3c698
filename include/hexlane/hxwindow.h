/**
 * @file hxwindow.h
 * @brief Message windows and the automation of the progress dialogs.
 *
 * On Windows an @ref HXWND is a window handle. On POSIX it is a message
 * queue of the library's that stands in for a window: create one with
 * HXW_CreateWindow(), hand it to HX_MSGRegister(), and take what the library
 * posts to it with HXW_GetMessage(). The `HXW_` dialog functions drive the
 * library's open progress dialogs as UI automation drives a real dialog,
 * with the same names and meanings on every system.
 */
#ifndef HEXLANE_HXWINDOW_H
#define HEXLANE_HXWINDOW_H

#include <stdint.h>

/** @cond HEXLANE_INTERNAL */
#if defined(_WIN32)
#define HXAPI __stdcall
/* hexlane.dll's module-definition file exports every function by its plain
   name and ordinal, so the library's own code marks nothing for export. */
#ifdef HEXLANE_BUILDING
#define HX_EXPORT
#else
#define HX_EXPORT __declspec(dllimport)
#endif
#else
#define HXAPI
#define HX_EXPORT __attribute__((visibility("default")))
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup hexlane
 * @{
 */

/** @brief A window: a window handle on Windows (the same layout as HWND), a library message queue on POSIX. */
typedef struct HWND__* HXWND;

/**
 * @brief Creates a message window.
 * @return The window, or null when it cannot be made.
 */
HX_EXPORT HXWND HXAPI HXW_CreateWindow(void);
/**
 * @brief Destroys a window of HXW_CreateWindow(); later posts to it fail and a waiting HXW_GetMessage() returns -1.
 * @param[in] window the window.
 * @return 0, or -1 for an unknown window.
 */
HX_EXPORT int32_t HXAPI HXW_DestroyWindow(HXWND window);
/**
 * @brief Queues a message for a window.
 * @param[in] window the window (on Windows any window: the library calls PostMessage).
 * @param[in] message the message number.
 * @param[in] wParam the first value.
 * @param[in] lParam the second value.
 * @return 0, or -1 for an unknown window.
 */
HX_EXPORT int32_t HXAPI HXW_PostMessage(HXWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
/**
 * @brief Takes the oldest message of a window of HXW_CreateWindow(), waiting for one.
 *
 * Any thread may wait; each message goes to one taker.
 * @param[in] window the window.
 * @param[in] timeoutMs the longest wait in milliseconds; negative: without limit.
 * @param[out] message receives the message number; may be null.
 * @param[out] wParam receives its first value; may be null.
 * @param[out] lParam receives its second value; may be null.
 * @return 1 when a message was taken, 0 on time-out, -1 for an unknown
 *   window or one destroyed during the wait.
 */
HX_EXPORT int32_t HXAPI HXW_GetMessage(HXWND window, int32_t timeoutMs, uint32_t* message, uintptr_t* wParam,
                                       intptr_t* lParam);

/**
 * @brief Lists the open progress dialogs, oldest first.
 * @param[out] dialogs receives up to capacity dialog handles; may be null.
 * @param[in] capacity the number of handles the buffer holds.
 * @return The number of open dialogs, which may exceed capacity.
 */
HX_EXPORT int32_t HXAPI HXW_ListDialogs(HXWND* dialogs, int32_t capacity);
/**
 * @brief Reads the text of a dialog's control.
 *
 * A transfer with showProgress non-zero opens a progress dialog on a thread
 * of its own: caption, the file's name, a bar and percentage for the file
 * and for the batch, the files done and in all, and a Cancel button. Its
 * controls:
 *
 * - 0: the caption (the window's own text).
 * - 1: Cancel (also Enter): cancels the transfer and closes the dialog
 *   (hidden for a firmware upgrade, which cannot be cancelled).
 * - 2: the command of Esc, which closes the dialog while the transfer goes
 *   on without it (no control of its own).
 * - 1045: the file's name.
 * - 1043 and 9011: the current file's bar and its percentage text.
 * - 1044 and 9012: the batch's bar and its percentage text.
 * - 1046 and 1047: the files in all and the files done.
 * @param[in] dialog a dialog of HXW_ListDialogs().
 * @param[in] id the control (see above; 0 the caption).
 * @param[out] buffer receives the text, cut to bufferLen - 1 bytes and NUL-terminated; may be null.
 * @param[in] bufferLen the buffer's size in bytes (0 or less: nothing written).
 * @return The text's full length, or -1 for an unknown dialog or control.
 */
HX_EXPORT int32_t HXAPI HXW_GetDlgItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen);
/**
 * @brief Reads a progress bar's position.
 * @param[in] dialog a dialog of HXW_ListDialogs().
 * @param[in] id the bar, 1043 or 1044 (see HXW_GetDlgItemText()).
 * @return 0 to 100, or -1 for an unknown dialog or a control that is no bar.
 */
HX_EXPORT int32_t HXAPI HXW_GetDlgItemPos(HXWND dialog, int32_t id);
/**
 * @brief Tells whether a dialog's control is shown.
 * @param[in] dialog a dialog of HXW_ListDialogs().
 * @param[in] id the control (see HXW_GetDlgItemText()).
 * @return 1 shown, 0 hidden, -1 for an unknown dialog or control.
 */
HX_EXPORT int32_t HXAPI HXW_IsDlgItemVisible(HXWND dialog, int32_t id);
/**
 * @brief Presses a dialog's button: posts WM_COMMAND with the id to the dialog.
 * @param[in] dialog a dialog of HXW_ListDialogs().
 * @param[in] id 1 Cancel (or Enter), 2 Esc.
 * @return 0, or -1 for an unknown dialog.
 */
HX_EXPORT int32_t HXAPI HXW_PressButton(HXWND dialog, int32_t id);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
