// POSIX threads with a small fixed stack: the library runs a thread per
// terminal, and 2000 of them must fit a 32-bit process's address space next to
// the heap. A start that the system refuses gives null.
#include "platform/thread.h"
#include "platform/thread_start_hook.h"

#include <pthread.h>

#include <new>

namespace hx {

namespace {

void* Run(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    // A thread's body reports through result codes; nothing may leave it.
  }
  return nullptr;
}
}  // namespace

struct Thread::Impl {
  pthread_t t{};
  bool joinable = false;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() {
  Join();
  // Destroyed by its own thread: it cannot wait for itself, so it cleans up after itself.
  if (impl_ && impl_->joinable) pthread_detach(impl_->t);
}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  if (ThreadStartShouldFail()) return nullptr;
  try {
    auto impl = std::make_unique<Impl>();
    auto arg = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    pthread_attr_setstacksize(&attr, kThreadStackBytes);
    const int r = pthread_create(&impl->t, &attr, &Run, arg.get());
    pthread_attr_destroy(&attr);
    if (r != 0) return nullptr;
    static_cast<void>(arg.release());  // the thread owns it now
    impl->joinable = true;
    return std::unique_ptr<Thread>(new Thread(std::move(impl)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Thread::Join() {
  if (impl_ && impl_->joinable && !pthread_equal(impl_->t, pthread_self())) {
    pthread_join(impl_->t, nullptr);
    impl_->joinable = false;
  }
}

bool Thread::IsCurrent() const { return impl_ && impl_->joinable && pthread_equal(impl_->t, pthread_self()); }

}  // namespace hx
