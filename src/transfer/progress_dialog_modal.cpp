// The progress dialog as the system's own modal dialog (Windows): the
// template IDD_PROGRESS of the module's resources, run on a thread of its
// own, its messages answered by the dialog procedure. Dialogs live in a list,
// oldest first; an ended dialog's entry is dropped by the next start (or
// list, or count). The automation calls ask the dialog's window itself.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dialog.h"
#include "platform/event.h"
#include "transfer/progress_dialog.h"
#include "transfer/progress_dlg_proc.h"
#include "transfer/progress_table.h"

namespace hx {

namespace {

constexpr int32_t kProgressTemplate = 136;  // IDD_PROGRESS
constexpr int32_t kShowWaitMs = 5000;
constexpr int32_t kShowPollMs = 10;

class CModalDialog final : public IProgressDialogWindow {
 public:
  HXWND Handle() const override { return m_hWnd.load(); }
  void ShowAt(int32_t x, int32_t y) override { PlaceDialogTopmost(Handle(), x, y); }
  // Each refresh sets every control; only what changed reaches the window,
  // as every call is a trip through the window system (under wine one that
  // the transfer's socket waits behind). Called on the dialog's thread only.
  void SetCaption(const std::string& text) override { SetItemText(0, text); }
  void SetItemText(int32_t id, const std::string& text) override {
    auto it = m_texts.find(id);
    if (it != m_texts.end() && it->second == text) return;
    SetDialogItemText(Handle(), id, text);
    m_texts[id] = text;
  }
  void SetBarPos(int32_t id, int32_t pos) override {
    auto it = m_bars.find(id);
    if (it != m_bars.end() && it->second == pos) return;
    SetDialogBarPos(Handle(), id, pos);
    m_bars[id] = pos;
  }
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

  std::map<int32_t, std::string> m_texts;  // what each control was last given
  std::map<int32_t, int32_t> m_bars;
  std::atomic<HXWND> m_hWnd{nullptr};
  std::atomic<bool> m_bOpen{false};
  Event m_shown;
  std::unique_ptr<ModalDialogThread> m_thread;  // set under the list's lock
};

struct DialogList {
  std::mutex lock;
  std::vector<std::shared_ptr<CModalDialog>> dialogs;  // oldest first
};

DialogList& Dialogs() {
  // Never destroyed: a dialog's thread keeps the module loaded while it
  // runs, so when the module is unloaded no dialog is left to use the list.
  static auto* list = new DialogList();
  return *list;
}

bool Ended(const std::shared_ptr<CModalDialog>& d) { return d->m_thread && d->m_thread->Finished(); }

// Drops the dialogs whose threads have ended; returns how many remain.
int32_t Reclaim() {
  std::vector<std::shared_ptr<CModalDialog>> ended;
  DialogList& l = Dialogs();
  std::lock_guard<std::mutex> lock(l.lock);
  auto split = std::stable_partition(l.dialogs.begin(), l.dialogs.end(), [](const auto& d) { return !Ended(d); });
  l.dialogs.erase(split, l.dialogs.end());
  return static_cast<int32_t>(l.dialogs.size());
}

bool IsOpen(HXWND dialog) {
  if (!dialog) return false;
  DialogList& l = Dialogs();
  std::lock_guard<std::mutex> lock(l.lock);
  return std::any_of(l.dialogs.begin(), l.dialogs.end(),
                     [dialog](const auto& d) { return d->m_bOpen && d->Handle() == dialog; });
}

}  // namespace

int32_t StartProgressDialog(int32_t record) {
  Reclaim();
  DialogList& l = Dialogs();
  std::shared_ptr<CModalDialog> d;
  try {
    d = std::make_shared<CModalDialog>();
    std::lock_guard<std::mutex> lock(l.lock);
    l.dialogs.push_back(d);  // the list owns the dialog before its thread can use it
  } catch (const std::bad_alloc&) {
    return 1;  // no dialog: the transfer runs without a display
  }
  std::unique_ptr<ModalDialogThread> thread =
      StartModalDialog(kProgressTemplate, &CModalDialog::OnMessage, d.get(), record);
  const bool started = thread != nullptr;
  {
    std::lock_guard<std::mutex> lock(l.lock);
    if (started)
      d->m_thread = std::move(thread);
    else
      l.dialogs.erase(std::find(l.dialogs.begin(), l.dialogs.end(), d));
  }
  if (!started) return 1;
  // Until it is shown, or could not be made (then m_hDlg stays null).
  for (int32_t waited = 0; waited < kShowWaitMs && !d->m_shown.Wait(kShowPollMs); waited += kShowPollMs)
    if (d->m_thread->Finished()) break;
  return 1;
}

int32_t ListProgressDialogs(HXWND* dialogs, int32_t capacity) {
  Reclaim();
  DialogList& l = Dialogs();
  std::lock_guard<std::mutex> lock(l.lock);
  int32_t n = 0;
  for (auto& d : l.dialogs) {
    if (!d->m_bOpen) continue;
    if (dialogs && n < capacity) dialogs[n] = d->Handle();
    ++n;
  }
  return n;
}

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

int32_t ProgressDialogThreads() { return Reclaim(); }

}  // namespace hx
