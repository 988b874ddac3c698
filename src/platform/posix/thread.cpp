// POSIX threads through std::thread; a start that the system refuses gives null.
#include "platform/thread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace hx {

namespace {
std::atomic<int32_t> g_failStarts{0};
}

struct Thread::Impl {
  std::thread t;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() { Join(); }

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  for (int32_t n = g_failStarts.load(); n > 0;) {
    if (g_failStarts.compare_exchange_weak(n, n - 1)) return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  try {
    impl->t = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<Thread>(new Thread(std::move(impl)));
}

void Thread::Join() {
  if (impl_ && impl_->t.joinable() && impl_->t.get_id() != std::this_thread::get_id()) impl_->t.join();
}

bool Thread::IsCurrent() const { return impl_ && impl_->t.get_id() == std::this_thread::get_id(); }

namespace testing {
void FailNextThreadStarts(int32_t n) { g_failStarts.store(n); }
}  // namespace testing

}  // namespace hx
