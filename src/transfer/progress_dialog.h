// The progress dialog of a transfer: opened for one progress record, on a
// thread of its own, redrawn by the record's refresh message, closed by the
// transfer, by Cancel (which also cancels the transfer) or by Esc.
//
// What a dialog does with its messages is progress_dlg_proc.h, the same on
// every system; the window that hosts it is the system's: on Windows the
// modal dialog of the template IDD_PROGRESS (progress_dialog_modal.cpp),
// elsewhere a message window with the template's controls kept in memory
// (progress_dialog.cpp). The automation calls below drive an open dialog as
// a user or a UI test would.
#pragma once

#include <cstdint>

#include "hexlane/hxwindow.h"

namespace hx {

// Starts the dialog of the record on its own thread and returns once it is
// shown (or could not be made; the record's m_hDlg then stays null). Returns 1.
int32_t StartProgressDialog(int32_t record);

// The open progress dialogs, oldest first: fills up to capacity, returns how many.
int32_t ListProgressDialogs(HXWND* dialogs, int32_t capacity);
// A control's text (id 0: the caption), cut and NUL-terminated; its full
// length, or -1 for an unknown dialog or control.
int32_t GetProgressDialogItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen);
// A bar's position 0..100; -1 when there is no such bar.
int32_t GetProgressDialogItemPos(HXWND dialog, int32_t id);
// 1 shown, 0 hidden, -1 unknown.
int32_t IsProgressDialogItemVisible(HXWND dialog, int32_t id);
// Posts the command of a button (1 Cancel/Enter, 2 Esc): 0, or -1 for an unknown dialog.
int32_t PressProgressDialogButton(HXWND dialog, int32_t id);

// Dialog threads that are still running or not yet reclaimed (tests).
int32_t ProgressDialogThreads();

#ifndef _WIN32
namespace testing {
// Dialogs started from now on run no thread: each is initialised by its
// start and answers its messages when PumpProgressDialogs is called, on the
// caller's thread. For harnesses that drive the library on one thread
// (fuzzing); the message-window host only.
void DriveProgressDialogs(bool on);
void PumpProgressDialogs();
}  // namespace testing
#endif

}  // namespace hx
