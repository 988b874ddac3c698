// POSIX threads through std::thread; a start that the system refuses gives null.
#include "platform/thread.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace hx {

namespace {
std::mutex g_failLock;
int32_t g_failStarts = 0;
int32_t g_failSkip = 0;

bool ShouldFail() {
  std::lock_guard<std::mutex> lock(g_failLock);
  if (g_failStarts == 0) return false;
  if (g_failSkip > 0) {
    --g_failSkip;
    return false;
  }
  --g_failStarts;
  return true;
}
}

struct Thread::Impl {
  std::thread t;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() { Join(); }

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
  if (ShouldFail()) return nullptr;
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
void FailNextThreadStarts(int32_t n, int32_t skip) {
  std::lock_guard<std::mutex> lock(g_failLock);
  g_failStarts = n;
  g_failSkip = skip;
}
}  // namespace testing

}  // namespace hx
