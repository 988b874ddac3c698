// POSIX events: a flag under a mutex, with a condition variable for waits on
// this event and a list of multi-event waiters to wake as well. A wait looks
// at the flag for a few microseconds before it sleeps: a block's
// acknowledgement usually comes that soon, and waking a sleeping thread costs
// more than the round trip itself.
#include "platform/event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace hx {

namespace {
struct MultiWaiter {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
};
}  // namespace

constexpr auto kSpin = std::chrono::microseconds(50);

struct Event::Impl {
  mutable std::mutex m;
  std::condition_variable cv;
  bool set = false;
  std::atomic<bool> seen{false};  // the flag, for a look without the mutex
  std::vector<MultiWaiter*> waiters;
};

Event::Event(bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->set = initiallySet;
  impl_->seen = initiallySet;
}
Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = true;
  impl_->seen.store(true, std::memory_order_release);
  impl_->cv.notify_all();
  for (MultiWaiter* w : impl_->waiters) {
    std::lock_guard<std::mutex> wl(w->m);
    w->fired = true;
    w->cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = false;
  impl_->seen.store(false, std::memory_order_release);
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->set;
}

bool Event::Wait(int32_t timeoutMs) {
  if (timeoutMs != 0) {
    const auto end = std::chrono::steady_clock::now() + kSpin;
    while (!impl_->seen.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::yield();
    }
  }
  std::unique_lock<std::mutex> lock(impl_->m);
  if (timeoutMs < 0) {
    impl_->cv.wait(lock, [&] { return impl_->set; });
    return true;
  }
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->set; });
}

int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs) {
  auto firstSet = [&]() -> int32_t {
    for (int32_t i = 0; i < count; ++i)
      if (events[i] && events[i]->IsSet()) return i;
    return kWaitTimeout;
  };
  MultiWaiter waiter;
  for (int32_t i = 0; i < count; ++i) {
    if (!events[i]) continue;
    std::lock_guard<std::mutex> lock(events[i]->impl()->m);
    events[i]->impl()->waiters.push_back(&waiter);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int32_t result = kWaitTimeout;
  for (;;) {
    result = firstSet();
    if (result != kWaitTimeout) break;
    std::unique_lock<std::mutex> lock(waiter.m);
    if (timeoutMs < 0) {
      waiter.cv.wait(lock, [&] { return waiter.fired; });
    } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.fired; })) {
      lock.unlock();
      result = firstSet();
      break;
    }
    waiter.fired = false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!events[i]) continue;
    std::lock_guard<std::mutex> lock(events[i]->impl()->m);
    auto& ws = events[i]->impl()->waiters;
    ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
  }
  return result;
}

}  // namespace hx
