// The progress dialog hosted on a message window: the template's controls
// are kept in memory, the dialog's thread takes the window's messages in
// order and answers each with the dialog procedure. Dialogs live in the
// registry (dialog_registry.h); the thread of a dialog that has ended is
// joined by the next start (or list, or count) and at unload, so no thread is
// left behind.
#include "transfer/progress_dialog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/msgwindow.h"
#include "platform/thread.h"
#include "transfer/dialog_registry.h"
#include "transfer/progress_dlg_proc.h"

namespace hx {

namespace {

constexpr int32_t kShowWaitMs = 5000;
std::atomic<bool> g_driven{false};  // dialogs without threads: see testing::DriveProgressDialogs

struct Control {
  int32_t id;
  std::string text;
  bool bar;
  int32_t pos;
  bool shown;
};

class CQueueDialog final : public IProgressDialogWindow, public IHostedDialog {
 public:
  CQueueDialog(HXWND window, int32_t record) : m_hWnd(window), m_nRecord(record) {
    // The template's controls with their initial texts.
    m_aControls = {
        {kIdCancel, "Cancel", false, 0, true},           {kIdFileLabel, "C:\\Data\\Data.dat", false, 0, true},
        {kIdBlockPercent, "100%", false, 0, true},       {kIdBlockBar, "Progress1", true, 0, true},
        {kIdTotalFiles, "Total Files:", false, 0, true}, {kIdDoneFiles, "Finish Files:", false, 0, true},
        {kIdFilePercent, "100%", false, 0, true},        {kIdFileBar, "Progress2", true, 0, true},
    };
  }

  HXWND Handle() const override { return m_hWnd; }
  bool IsOpen() const override { return m_bOpen; }
  // Not before its start is through: the thread is set only then.
  bool HasEnded() const override { return m_bStarted && m_bFinished; }
  void Finish() override {
    if (m_thread) m_thread->Join();
  }
  void ShowAt(int32_t x, int32_t y) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nX = x;
    m_nY = y;
  }
  void SetCaption(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strCaption = text;
  }
  void SetItemText(int32_t id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Control* c = Find(id)) c->text = text;
  }
  void SetBarPos(int32_t id, int32_t pos) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Control* c = Find(id); c && c->bar) c->pos = std::clamp(pos, 0, 100);
  }
  void ShowItem(int32_t id, bool shown) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (Control* c = Find(id)) c->shown = shown;
  }
  void End(int32_t) override {
    m_bOpen = false;
    m_bEnded = true;
  }

  // The dialog's thread: initialise, then answer messages until the dialog ends.
  void Run() {
    if (Open()) Answer(kInfinite);
  }

  // Initialises the dialog; false when it closed at once.
  bool Open() {
    try {
      ProgressDlgProc(*this, kWmInitDialog, 0, m_nRecord);
      m_bOpen = true;
      m_shown.Set();
      return true;
    } catch (...) {
      // Out of memory in a text copy: the dialog just closes.
    }
    Close();
    return false;
  }

  // Answers the window's messages, each waited for up to waitMs, until none
  // comes or the dialog ends (then closed here).
  void Answer(int32_t waitMs) {
    try {
      while (!m_bEnded) {
        uint32_t msg = 0;
        uintptr_t wp = 0;
        intptr_t lp = 0;
        const int32_t got = GetMsg(m_hWnd, waitMs, &msg, &wp, &lp);
        if (got == 0 && waitMs != kInfinite) return;  // nothing more for now
        if (got != 1) break;
        ProgressDlgProc(*this, msg, wp, lp);
      }
    } catch (...) {
      // Out of memory in a text copy: the dialog just closes.
    }
    Close();
  }

  void Close() {
    m_bOpen = false;
    DestroyMsgWindow(m_hWnd);
    m_shown.Set();
    m_bFinished = true;
  }

  bool Text(int32_t id, std::string* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (id == kIdCaption) {
      *out = m_strCaption;
      return true;
    }
    const Control* c = Find(id);
    if (!c) return false;
    *out = c->text;
    return true;
  }
  int32_t Pos(int32_t id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const Control* c = Find(id);
    return c && c->bar ? c->pos : -1;
  }
  int32_t Visible(int32_t id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (id == kIdCaption) return 1;
    const Control* c = Find(id);
    return c ? (c->shown ? 1 : 0) : -1;
  }

  std::atomic<bool> m_bOpen{false};
  std::atomic<bool> m_bFinished{false};
  Event m_shown;
  std::unique_ptr<Thread> m_thread;  // set by the start, before m_bStarted
  std::atomic<bool> m_bStarted{false};

 private:
  Control* Find(int32_t id) {
    for (Control& c : m_aControls)
      if (c.id == id) return &c;
    return nullptr;
  }
  const Control* Find(int32_t id) const { return const_cast<CQueueDialog*>(this)->Find(id); }

  const HXWND m_hWnd;
  const int32_t m_nRecord;
  bool m_bEnded = false;      // dialog thread only
  mutable std::mutex m_lock;  // the controls, read by automation on other threads
  std::string m_strCaption;
  std::vector<Control> m_aControls;
  int32_t m_nX = 0, m_nY = 0;
};

struct DialogList {
  CDialogRegistry registry;

  // Closes what is still open and waits for every dialog thread.
  ~DialogList() {
    const std::vector<CDialogRegistry::Entry> all = registry.TakeAll();
    for (const auto& d : all)
      if (!d->HasEnded()) PostMsg(d->Handle(), kWmClose, 0, 0);
    for (const auto& d : all) d->Finish();
  }
};

CDialogRegistry& Dialogs() {
  // Made on first use, after the progress table, so it goes first at unload
  // while the records its threads touch still exist.
  static DialogList list;
  return list.registry;
}

// Every entry of this host's registry is one of its own dialogs.
std::shared_ptr<CQueueDialog> FindOpen(HXWND dialog) {
  return std::static_pointer_cast<CQueueDialog>(Dialogs().FindOpen(dialog));
}

}  // namespace

int32_t StartProgressDialog(int32_t record) {
  Dialogs().Reclaim();
  HXWND window = CreateMsgWindow();
  if (!window) return 1;
  std::shared_ptr<CQueueDialog> d;
  try {
    d = std::make_shared<CQueueDialog>(window, record);
  } catch (const std::bad_alloc&) {
    DestroyMsgWindow(window);
    return 1;
  }
  // The registry owns the dialog before its thread can use it; the thread
  // only borrows it, so the dialog is never destroyed on its own thread.
  if (!Dialogs().Add(d)) {
    DestroyMsgWindow(window);
    return 1;  // no dialog: the transfer runs without a display
  }
  if (g_driven) {
    d->m_bStarted = true;
    d->Open();
    return 1;
  }
  d->m_thread = Thread::Start([p = d.get()] { p->Run(); });
  if (!d->m_thread) {
    Dialogs().Remove(d.get());
    DestroyMsgWindow(window);
    return 1;
  }
  d->m_bStarted = true;
  d->m_shown.Wait(kShowWaitMs);
  return 1;
}

int32_t ListProgressDialogs(HXWND* dialogs, int32_t capacity) { return Dialogs().List(dialogs, capacity); }

int32_t GetProgressDialogItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen) {
  auto d = FindOpen(dialog);
  std::string text;
  if (!d || !d->Text(id, &text)) return -1;
  if (buffer && bufferLen > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(bufferLen - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

int32_t GetProgressDialogItemPos(HXWND dialog, int32_t id) {
  auto d = FindOpen(dialog);
  return d ? d->Pos(id) : -1;
}

int32_t IsProgressDialogItemVisible(HXWND dialog, int32_t id) {
  auto d = FindOpen(dialog);
  return d ? d->Visible(id) : -1;
}

int32_t PressProgressDialogButton(HXWND dialog, int32_t id) {
  auto d = FindOpen(dialog);
  if (!d) return -1;
  return PostMsg(dialog, kWmCommand, static_cast<uintptr_t>(static_cast<uint32_t>(id) & 0xFFFF), 0) ? 0 : -1;
}

int32_t ProgressDialogThreads() { return Dialogs().Reclaim(); }

namespace testing {
void DriveProgressDialogs(bool on) { g_driven = on; }

void PumpProgressDialogs() {
  for (const auto& entry : Dialogs().All()) {
    auto* d = static_cast<CQueueDialog*>(entry.get());
    if (d->m_bStarted && !d->m_thread && !d->m_bFinished) d->Answer(0);
  }
  Dialogs().Reclaim();
}
}  // namespace testing

}  // namespace hx
