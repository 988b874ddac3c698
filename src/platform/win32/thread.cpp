// Win32 threads through _beginthreadex, so the C runtime is set up for each.
//
// Each thread holds a reference on the module that holds this code and ends
// with FreeLibraryAndExitThread, so an application that unloads hexlane.dll
// while a thread still runs never leaves it running in unmapped code: the
// module goes once its last thread has left it. Join waits for the body to
// have finished, not for the thread's exit, which needs the loader lock: a
// join under the loader lock (the module's own unload, on the thread that
// dropped the last reference) cannot wait for a thread that is ending.
#include "platform/thread.h"
#include "platform/thread_start_hook.h"

#include <windows.h>
#include <process.h>

#include <new>

namespace hx {

namespace {

struct ThreadStart {
  std::function<void()> body;
  HANDLE finished;  // the joiner's copy; this thread only signals it
  HMODULE module;
};

unsigned __stdcall Run(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  try {
    start->body();
  } catch (...) {
    // Nothing may leave a thread's top; the body reports its own outcome.
  }
  const HANDLE finished = start->finished;
  const HMODULE module = start->module;
  delete start;
  SetEvent(finished);
  CloseHandle(finished);
  FreeLibraryAndExitThread(module, 0);
}
}  // namespace

struct Thread::Impl {
  HANDLE h = nullptr;
  HANDLE finished = nullptr;
  DWORD id = 0;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() {
  Join();
  if (impl_ && impl_->h) CloseHandle(impl_->h);
  if (impl_ && impl_->finished) CloseHandle(impl_->finished);
}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  if (ThreadStartShouldFail()) return nullptr;
  auto impl = std::make_unique<Impl>();
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Run), &module))
    return nullptr;
  impl->finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE threadCopy = nullptr;
  if (impl->finished && !DuplicateHandle(GetCurrentProcess(), impl->finished, GetCurrentProcess(), &threadCopy, 0,
                                         FALSE, DUPLICATE_SAME_ACCESS))
    threadCopy = nullptr;
  auto* arg = threadCopy ? new (std::nothrow) ThreadStart{std::move(body), threadCopy, module} : nullptr;
  unsigned id = 0;
  // Only the stack's reservation is set: the default (the program's, often 1 or 2 MiB) would let no
  // more than about a thousand threads into a 32-bit address space.
  const uintptr_t h = arg ? _beginthreadex(nullptr, static_cast<unsigned>(kThreadStackBytes), Run, arg,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, &id)
                          : 0;
  if (h == 0) {
    delete arg;
    if (threadCopy) CloseHandle(threadCopy);
    if (impl->finished) CloseHandle(impl->finished);
    FreeLibrary(module);
    return nullptr;
  }
  impl->h = reinterpret_cast<HANDLE>(h);
  impl->id = id;
  return std::unique_ptr<Thread>(new Thread(std::move(impl)));
}

void Thread::Join() {
  if (!impl_ || !impl_->h || impl_->id == GetCurrentThreadId()) return;
  // The thread's own handle too: one ended by the system (the process's exit)
  // never signals its body's end.
  const HANDLE both[2] = {impl_->finished, impl_->h};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
}

bool Thread::IsCurrent() const { return impl_ && impl_->id == GetCurrentThreadId(); }

}  // namespace hx
