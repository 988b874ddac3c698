// Win32 message windows: real message-only windows, so that the library posts
// to them, and to any application window, with PostMessage. The windows that
// HXW_CreateWindow makes live on one library thread, which takes what is
// posted to them off its message queue into a queue per window; HXW_GetMessage
// reads that queue from any thread. The thread runs while such windows exist.
#include "platform/msgwindow.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/this_module.h"

namespace hx {

namespace {

constexpr UINT kCreateRequest = WM_APP + 0x3F0;
constexpr UINT kDestroyRequest = WM_APP + 0x3F1;
constexpr const char* kClassName = "HexlaneMessageWindow";

struct Msg {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Msg> msgs;
  bool destroyed = false;
};

// Lock order: g_lifeLock, then g_regLock. The thread takes only g_regLock,
// so a caller that holds g_lifeLock may wait on the thread (SendMessage).
std::mutex g_lifeLock;  // creating and destroying windows, the thread's start and end
std::mutex g_regLock;   // the registry
std::map<HWND, std::shared_ptr<Queue>>& Registry() {
  static auto* registry = new std::map<HWND, std::shared_ptr<Queue>>();
  return *registry;
}
HANDLE g_thread = nullptr;
HWND g_control = nullptr;  // the thread's own window, which creates and destroys the others

std::shared_ptr<Queue> Find(HWND window) {
  std::lock_guard<std::mutex> lock(g_regLock);
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == g_control && msg == kCreateRequest) {
    return reinterpret_cast<LRESULT>(
        CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, win32::ThisModule(), nullptr));
  }
  if (hwnd == g_control && msg == kDestroyRequest) {
    return DestroyWindow(reinterpret_cast<HWND>(wParam)) ? 1 : 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterOnce() {
  static const bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = win32::ThisModule();
    wc.lpszClassName = kClassName;
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

struct StartInfo {
  HANDLE ready;
  HMODULE module;  // the thread's reference, dropped as it ends
  HWND control = nullptr;
};

DWORD WINAPI Pump(void* arg) {
  auto* start = static_cast<StartInfo*>(arg);
  const HMODULE module = start->module;
  start->control =
      CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, win32::ThisModule(), nullptr);
  const bool ok = start->control != nullptr;
  SetEvent(start->ready);  // start is gone after this
  if (!ok) FreeLibraryAndExitThread(module, 1);
  MSG msg;
  for (;;) {
    const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    if (r == -1) break;
    if (r == 0 && msg.hwnd == nullptr) break;  // the thread's own quit
    if (msg.hwnd) {
      if (std::shared_ptr<Queue> q = Find(msg.hwnd)) {
        std::lock_guard<std::mutex> lock(q->m);
        q->msgs.push_back({msg.message, static_cast<uintptr_t>(msg.wParam), static_cast<intptr_t>(msg.lParam)});
        q->cv.notify_one();
        continue;
      }
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  FreeLibraryAndExitThread(module, 0);
}

// With g_lifeLock held.
bool StartThread() {
  if (g_thread) return true;
  if (!RegisterOnce()) return false;
  // The thread holds a reference on the module, so an application that
  // unloads the DLL under an open window leaves no thread in unmapped code.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Pump), &module))
    return false;
  StartInfo start{CreateEventA(nullptr, TRUE, FALSE, nullptr), module};
  if (!start.ready) {
    FreeLibrary(module);
    return false;
  }
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, Pump, &start, 0, &id);
  if (t) WaitForSingleObject(start.ready, INFINITE);
  CloseHandle(start.ready);
  if (!t) {
    FreeLibrary(module);
    return false;
  }
  if (!start.control) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return false;
  }
  g_thread = t;
  g_control = start.control;
  return true;
}

// With g_lifeLock held, once the last window is gone.
void StopThread() {
  if (!g_thread) return;
  SendMessageA(g_control, kDestroyRequest, reinterpret_cast<WPARAM>(g_control), 0);
  PostThreadMessageA(GetThreadId(g_thread), WM_QUIT, 0, 0);
  WaitForSingleObject(g_thread, INFINITE);
  CloseHandle(g_thread);
  g_thread = nullptr;
  g_control = nullptr;
}

bool NoWindows() {
  std::lock_guard<std::mutex> lock(g_regLock);
  return Registry().empty();
}

}  // namespace

HXWND CreateMsgWindow() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (!StartThread()) return nullptr;
  auto q = std::make_shared<Queue>();
  HWND w = reinterpret_cast<HWND>(SendMessageA(g_control, kCreateRequest, 0, 0));
  if (!w) {
    if (NoWindows()) StopThread();
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_regLock);
  Registry().emplace(w, std::move(q));
  return w;
}

bool DestroyMsgWindow(HXWND window) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> life(g_lifeLock);
    {
      std::lock_guard<std::mutex> lock(g_regLock);
      auto it = Registry().find(window);
      if (it == Registry().end()) return false;
      q = it->second;
      Registry().erase(it);
    }
    SendMessageA(g_control, kDestroyRequest, reinterpret_cast<WPARAM>(window), 0);
    if (NoWindows()) StopThread();
  }
  std::lock_guard<std::mutex> lock(q->m);
  q->destroyed = true;
  q->cv.notify_all();
  return true;
}

bool PostMsg(HXWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return window && PostMessageA(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

int32_t GetMsg(HXWND window, int32_t timeoutMs, uint32_t* message, uintptr_t* wParam, intptr_t* lParam) {
  std::shared_ptr<Queue> q = Find(window);
  if (!q) return -1;
  std::unique_lock<std::mutex> lock(q->m);
  auto ready = [&] { return q->destroyed || !q->msgs.empty(); };
  if (timeoutMs == 0) {
    // A look without waiting: even a wait that has already timed out costs
    // a trip through the scheduler, and the driven dialogs look often.
    if (!ready()) return 0;
  } else if (timeoutMs < 0) {
    q->cv.wait(lock, ready);
  } else if (!q->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  if (q->msgs.empty()) return -1;
  const Msg msg = q->msgs.front();
  q->msgs.pop_front();
  if (message) *message = msg.message;
  if (wParam) *wParam = msg.wParam;
  if (lParam) *lParam = msg.lParam;
  return 1;
}

}  // namespace hx
