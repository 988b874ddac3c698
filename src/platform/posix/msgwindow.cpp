// POSIX message windows: each window is a queue; a registry of live windows
// lets posts to a destroyed window fail instead of touching freed memory.
#include "platform/msgwindow.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

struct HWND__ {
  struct Msg {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Msg> queue;
  bool destroyed = false;
};

namespace hx {

namespace {
std::mutex g_registryLock;
std::unordered_map<HWND__*, std::shared_ptr<HWND__>>& Registry() {
  static auto* registry = new std::unordered_map<HWND__*, std::shared_ptr<HWND__>>();
  return *registry;
}
std::shared_ptr<HWND__> Find(HXWND window) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}
}  // namespace

HXWND CreateMsgWindow() {
  auto w = std::make_shared<HWND__>();
  std::lock_guard<std::mutex> lock(g_registryLock);
  Registry().emplace(w.get(), w);
  return w.get();
}

bool DestroyMsgWindow(HXWND window) {
  std::shared_ptr<HWND__> w;
  {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = Registry().find(window);
    if (it == Registry().end()) return false;
    w = it->second;
    Registry().erase(it);
  }
  std::lock_guard<std::mutex> lock(w->m);
  w->destroyed = true;
  w->cv.notify_all();
  return true;
}

bool PostMsg(HXWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto w = Find(window);
  if (!w) return false;
  std::lock_guard<std::mutex> lock(w->m);
  if (w->destroyed) return false;
  w->queue.push_back({message, wParam, lParam});
  w->cv.notify_one();
  return true;
}

int32_t GetMsg(HXWND window, int32_t timeoutMs, uint32_t* message, uintptr_t* wParam, intptr_t* lParam) {
  auto w = Find(window);
  if (!w) return -1;
  std::unique_lock<std::mutex> lock(w->m);
  auto ready = [&] { return w->destroyed || !w->queue.empty(); };
  if (timeoutMs == 0) {
    // A look without waiting: even a wait that has already timed out costs
    // a trip through the scheduler, and the driven dialogs look often.
    if (!ready()) return 0;
  } else if (timeoutMs < 0) {
    w->cv.wait(lock, ready);
  } else if (!w->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return 0;
  }
  if (w->queue.empty()) return -1;
  HWND__::Msg msg = w->queue.front();
  w->queue.pop_front();
  if (message) *message = msg.message;
  if (wParam) *wParam = msg.wParam;
  if (lParam) *lParam = msg.lParam;
  return 1;
}

}  // namespace hx
