// Win32 threads through _beginthreadex, so the C runtime is set up for each.
#include "platform/thread.h"
#include "platform/thread_start_hook.h"

#include <windows.h>
#include <process.h>

#include <new>

namespace hx {

namespace {

unsigned __stdcall Run(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  try {
    (*body)();
  } catch (...) {
    // Nothing may leave a thread's top; the body reports its own outcome.
  }
  delete body;
  return 0;
}
}  // namespace

struct Thread::Impl {
  HANDLE h = nullptr;
  DWORD id = 0;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() {
  Join();
  if (impl_ && impl_->h) CloseHandle(impl_->h);
}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  if (ThreadStartShouldFail()) return nullptr;
  auto impl = std::make_unique<Impl>();
  auto* arg = new (std::nothrow) std::function<void()>(std::move(body));
  if (!arg) return nullptr;
  unsigned id = 0;
  const uintptr_t h = _beginthreadex(nullptr, 0, Run, arg, 0, &id);
  if (h == 0) {
    delete arg;
    return nullptr;
  }
  impl->h = reinterpret_cast<HANDLE>(h);
  impl->id = id;
  return std::unique_ptr<Thread>(new Thread(std::move(impl)));
}

void Thread::Join() {
  if (!impl_ || !impl_->h || impl_->id == GetCurrentThreadId()) return;
  WaitForSingleObject(impl_->h, INFINITE);
}

bool Thread::IsCurrent() const { return impl_ && impl_->id == GetCurrentThreadId(); }

}  // namespace hx
