// System dialogs made from a dialog template among this module's resources
// (Windows only: POSIX has no system dialogs, its progress dialog runs on
// message windows). Each modal dialog runs on a thread of its own, which
// keeps the module loaded until the dialog has ended, so no dialog thread is
// ever left running in code that has been unloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hexlane/hxwindow.h"

namespace hx {

// What a dialog does with a message, on the dialog's thread; `context` is the
// one given to StartModalDialog. Returns what a dialog procedure returns.
using DialogHandler = intptr_t (*)(void* context, HXWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The thread of one modal dialog; destroying it neither waits nor closes.
class ModalDialogThread {
 public:
  virtual ~ModalDialogThread() = default;
  // True once the thread has ended (the dialog has ended, or could not be made).
  virtual bool Finished() const = 0;
};

// Runs template `templateId` as a modal dialog without owner on a new thread;
// the handler sees every message, the first being the initialisation message
// with lParam = initParam. `context` must stay valid until Finished(). Null
// when no thread could be started.
std::unique_ptr<ModalDialogThread> StartModalDialog(int32_t templateId, DialogHandler handler, void* context,
                                                    intptr_t initParam);

// A dialog's window and its controls; id 0 is the dialog window itself.
// Called on the dialog's thread:
void PlaceDialogTopmost(HXWND dialog, int32_t x, int32_t y);  // shown, template size kept
void SetDialogItemText(HXWND dialog, int32_t id, const std::string& text);
void SetDialogBarPos(HXWND dialog, int32_t id, int32_t pos);
void ShowDialogItem(HXWND dialog, int32_t id, bool shown);
void EndModalDialog(HXWND dialog, int32_t code);
// From any thread (these wait for the dialog's thread to answer):
// the text cut to bufferLen and NUL-terminated, returning its full length;
// -1 when there is no such control.
int32_t GetDialogItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen);
// A progress bar's position; -1 when the control is not a progress bar.
int32_t GetDialogBarPos(HXWND dialog, int32_t id);
// 1 visible, 0 hidden, -1 no such control.
int32_t IsDialogItemVisible(HXWND dialog, int32_t id);
// Posts WM_COMMAND with the id, as a button or key of the dialog would.
bool PostDialogCommand(HXWND dialog, int32_t id);

}  // namespace hx
