// The progress dialog as the system's own modal dialog (Windows): the
// template IDD_PROGRESS of the module's resources, run on a thread of its
// own, its messages answered by the dialog procedure. Dialogs live in the
// registry (dialog_registry.h); an ended dialog's entry is dropped by the next
// start (or list, or count). The automation calls ask the dialog's window
// itself.
#include <atomic>
#include <memory>
#include <new>

#include "platform/dialog.h"
#include "platform/event.h"
#include "transfer/dialog_registry.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_dlg_proc.h"
#include "transfer/progress_table.h"

namespace hx {

namespace {

constexpr int32_t kProgressTemplate = 136;  // IDD_PROGRESS
constexpr int32_t kShowWaitMs = 5000;
constexpr int32_t kShowPollMs = 10;

class CModalDialog final : public IProgressDialogWindow, public IHostedDialog {
 public:
  HXWND Handle() const override { return m_hWnd.load(); }
  bool IsOpen() const override { return m_bOpen; }
  // Not before its start is through: the thread is set only then.
  bool HasEnded() const override { return m_bStarted && m_thread->Finished(); }
  void ShowAt(int32_t x, int32_t y) override { PlaceDialogTopmost(Handle(), x, y); }
  void SetCaption(const std::string& text) override { SetDialogItemText(Handle(), 0, text); }
  void SetItemText(int32_t id, const std::string& text) override { SetDialogItemText(Handle(), id, text); }
  void SetBarPos(int32_t id, int32_t pos) override { SetDialogBarPos(Handle(), id, pos); }
  void ShowItem(int32_t id, bool shown) override { ShowDialogItem(Handle(), id, shown); }
  void End(int32_t code) override {
    m_bOpen = false;
    EndModalDialog(Handle(), code);
  }

  // On the dialog's thread. Nothing may be thrown back into the system's code.
  static intptr_t OnMessage(void* context, HXWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* d = static_cast<CModalDialog*>(context);
    switch (message) {
      case kWmInitDialog:
      case kProgressRefreshMessage:
      case kWmCommand:
      case kWmClose:
        break;
      default:
        return 0;  // the system's default handling
    }
    intptr_t r = 0;
    try {
      if (message == kWmInitDialog) d->m_hWnd = dialog;
      r = ProgressDlgProc(*d, message, wParam, lParam);
    } catch (...) {
      // Out of memory in a text copy: this message shows nothing new.
    }
    if (message == kWmInitDialog) {
      d->m_bOpen = true;
      d->m_shown.Set();
    }
    return r;
  }

  std::atomic<HXWND> m_hWnd{nullptr};
  std::atomic<bool> m_bOpen{false};
  Event m_shown;
  std::unique_ptr<ModalDialogThread> m_thread;  // set by the start, before m_bStarted
  std::atomic<bool> m_bStarted{false};
};

CDialogRegistry& Dialogs() {
  // Never destroyed: a dialog's thread keeps the module loaded while it
  // runs, so when the module is unloaded no dialog is left to use it.
  static auto* registry = new CDialogRegistry();
  return *registry;
}

bool IsOpen(HXWND dialog) { return Dialogs().FindOpen(dialog) != nullptr; }

}  // namespace

int32_t StartProgressDialog(int32_t record) {
  Dialogs().Reclaim();
  std::shared_ptr<CModalDialog> d;
  try {
    d = std::make_shared<CModalDialog>();
  } catch (const std::bad_alloc&) {
    return 1;  // no dialog: the transfer runs without a display
  }
  // The registry owns the dialog before its thread can use it.
  if (!Dialogs().Add(d)) return 1;
  d->m_thread = StartModalDialog(kProgressTemplate, &CModalDialog::OnMessage, d.get(), record);
  if (!d->m_thread) {
    Dialogs().Remove(d.get());
    return 1;
  }
  d->m_bStarted = true;
  // Until it is shown, or could not be made (then m_hDlg stays null).
  for (int32_t waited = 0; waited < kShowWaitMs && !d->m_shown.Wait(kShowPollMs); waited += kShowPollMs)
    if (d->m_thread->Finished()) break;
  return 1;
}

int32_t ListProgressDialogs(HXWND* dialogs, int32_t capacity) { return Dialogs().List(dialogs, capacity); }

// The window calls below wait for the dialog's thread, so no lock is held.
int32_t GetProgressDialogItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen) {
  return IsOpen(dialog) ? GetDialogItemText(dialog, id, buffer, bufferLen) : -1;
}

int32_t GetProgressDialogItemPos(HXWND dialog, int32_t id) { return IsOpen(dialog) ? GetDialogBarPos(dialog, id) : -1; }

int32_t IsProgressDialogItemVisible(HXWND dialog, int32_t id) {
  return IsOpen(dialog) ? IsDialogItemVisible(dialog, id) : -1;
}

int32_t PressProgressDialogButton(HXWND dialog, int32_t id) {
  return IsOpen(dialog) && PostDialogCommand(dialog, id) ? 0 : -1;
}

int32_t ProgressDialogThreads() { return Dialogs().Reclaim(); }

}  // namespace hx
