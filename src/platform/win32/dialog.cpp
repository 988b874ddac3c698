// Modal dialogs from this module's templates, each on a thread of its own.
// The thread takes a reference on the module before it starts and gives it
// back with FreeLibraryAndExitThread, so an application that unloads the DLL
// while a dialog is still open unloads it only once that dialog has ended.
// Joining the thread at unload instead would deadlock on the loader lock.
#include "platform/dialog.h"

#include <windows.h>
#include <commctrl.h>

#include <new>

#include "platform/thread_start_hook.h"
#include "platform/win32/this_module.h"

namespace hx {

namespace {

constexpr UINT kAnswerWaitMs = 5000;  // a dialog thread answers at once unless it is hung

struct Start {
  int32_t templateId;
  DialogHandler handler;
  void* context;
  intptr_t initParam;
  HMODULE module;
};

INT_PTR CALLBACK DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* start = reinterpret_cast<Start*>(lParam);
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    return start->handler(start->context, dialog, message, wParam, start->initParam);
  }
  // Messages before the initialisation (the font, the frame) go to the system.
  auto* start = reinterpret_cast<Start*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (!start) return FALSE;
  return start->handler(start->context, dialog, message, wParam, lParam);
}

bool RegisterControlClasses() {
  static const bool ok = [] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  return ok;
}

DWORD WINAPI Run(void* arg) {
  auto* start = static_cast<Start*>(arg);
  const HMODULE module = start->module;
  if (RegisterControlClasses())
    DialogBoxParamA(module, MAKEINTRESOURCEA(start->templateId), nullptr, DlgProc, reinterpret_cast<LPARAM>(start));
  delete start;
  FreeLibraryAndExitThread(module, 0);
}

class CDialogThread final : public ModalDialogThread {
 public:
  ~CDialogThread() override {
    if (m_hThread) CloseHandle(m_hThread);
  }
  void Own(HANDLE thread) { m_hThread = thread; }
  bool Finished() const override { return WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE m_hThread = nullptr;
};

HWND Item(HXWND dialog, int32_t id) {
  if (!dialog || !IsWindow(dialog)) return nullptr;
  return id == 0 ? dialog : GetDlgItem(dialog, id);
}

}  // namespace

std::unique_ptr<ModalDialogThread> StartModalDialog(int32_t templateId, DialogHandler handler, void* context,
                                                    intptr_t initParam) {
  if (ThreadStartShouldFail()) return nullptr;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Run), &module))
    return nullptr;
  auto owner = std::unique_ptr<CDialogThread>(new (std::nothrow) CDialogThread());
  auto* start = owner ? new (std::nothrow) Start{templateId, handler, context, initParam, module} : nullptr;
  HANDLE thread = start ? CreateThread(nullptr, 0, Run, start, 0, nullptr) : nullptr;
  if (!thread) {
    delete start;
    FreeLibrary(module);
    return nullptr;
  }
  owner->Own(thread);
  return owner;
}

void PlaceDialogTopmost(HXWND dialog, int32_t x, int32_t y) {
  SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
}

void SetDialogItemText(HXWND dialog, int32_t id, const std::string& text) {
  if (HWND item = Item(dialog, id)) SetWindowTextA(item, text.c_str());
}

void SetDialogBarPos(HXWND dialog, int32_t id, int32_t pos) {
  SendDlgItemMessageA(dialog, id, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void ShowDialogItem(HXWND dialog, int32_t id, bool shown) {
  if (HWND item = Item(dialog, id)) ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

void EndModalDialog(HXWND dialog, int32_t code) { EndDialog(dialog, code); }

int32_t GetDialogItemText(HXWND dialog, int32_t id, char* buffer, int32_t bufferLen) {
  HWND item = Item(dialog, id);
  if (!item) return -1;
  const int32_t length = GetWindowTextLengthA(item);
  if (buffer && bufferLen > 0) {
    if (id == 0)
      GetWindowTextA(dialog, buffer, bufferLen);
    else
      GetDlgItemTextA(dialog, id, buffer, bufferLen);
  }
  return length;
}

int32_t GetDialogBarPos(HXWND dialog, int32_t id) {
  HWND item = id == 0 ? nullptr : Item(dialog, id);
  char cls[32] = {};
  if (!item || !GetClassNameA(item, cls, sizeof cls) || lstrcmpiA(cls, PROGRESS_CLASSA) != 0) return -1;
  DWORD_PTR pos = 0;
  if (!SendMessageTimeoutA(item, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kAnswerWaitMs, &pos)) return -1;
  return static_cast<int32_t>(pos);
}

int32_t IsDialogItemVisible(HXWND dialog, int32_t id) {
  HWND item = Item(dialog, id);
  if (!item) return -1;
  return IsWindowVisible(item) ? 1 : 0;
}

bool PostDialogCommand(HXWND dialog, int32_t id) {
  return dialog && PostMessageA(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<uint32_t>(id) & 0xFFFF), 0);
}

}  // namespace hx
