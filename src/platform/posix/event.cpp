// POSIX events: a flag under a mutex, a list of the waiters to wake, and an
// optional bound descriptor that waits poll directly. Wake descriptors are
// Linux eventfds. A wait on one event looks at the flag for a few
// microseconds before it sleeps: a block's acknowledgement usually comes that
// soon, and waking a sleeping thread costs more than the round trip itself.
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hx {

namespace {

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  std::atomic<int> pollWake{-1};  // a wake descriptor the waiter polls now, or -1
};

void Poke(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t v = 0;
  [[maybe_unused]] const ssize_t r = ::read(fd, &v, sizeof v);
}

constexpr auto kSpin = std::chrono::microseconds(50);

constexpr short kReadable = POLLIN | POLLPRI | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

bool Readable(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & kReadable);
}

}  // namespace

struct Event::Impl {
  mutable std::mutex m;
  bool set = false;
  std::atomic<bool> seen{false};   // the flag, for a look without the mutex
  std::atomic<bool> bound{false};  // a bound event's readiness is not in the flag: no look
  int boundFd = -1;
  int wakeFd = -1;         // made on the first wakeable bind, closed with the event
  bool wakeOnSet = false;  // bound with a wake descriptor
  std::vector<Waiter*> waiters;

  // Under m.
  void WakeWaiters() {
    for (Waiter* w : waiters) {
      {
        std::lock_guard<std::mutex> wl(w->m);
        w->fired = true;
        w->cv.notify_all();
      }
      Poke(w->pollWake.load());
    }
  }
};

Event::Event(bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->set = initiallySet;
  impl_->seen = initiallySet;
}

Event::~Event() {
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void Event::Set() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = true;
  impl_->seen.store(true, std::memory_order_release);
  if (impl_->wakeOnSet) Poke(impl_->wakeFd);
  impl_->WakeWaiters();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = false;
  impl_->seen.store(false, std::memory_order_release);
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->set || (impl_->boundFd >= 0 && Readable(impl_->boundFd));
}

void Event::BindDescriptor(intptr_t descriptor, bool wakeable) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->boundFd = descriptor >= 0 ? static_cast<int>(descriptor) : -1;
  if (impl_->boundFd >= 0 && wakeable && impl_->wakeFd < 0) impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl_->wakeOnSet = impl_->boundFd >= 0 && wakeable && impl_->wakeFd >= 0;
  impl_->bound.store(impl_->boundFd >= 0, std::memory_order_release);
  // Waiters re-read the binding: one waiting on the old descriptor, or on the flag alone, moves.
  Poke(impl_->wakeFd);
  impl_->WakeWaiters();
}

bool Event::Wait(int32_t timeoutMs) {
  if (timeoutMs != 0 && !impl_->bound.load(std::memory_order_acquire)) {
    const auto end = std::chrono::steady_clock::now() + kSpin;
    while (!impl_->seen.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::yield();
    }
    // Unbound, the flag is the whole state: no need to queue as a waiter.
    if (impl_->seen.load(std::memory_order_acquire)) return true;
  }
  Event* self = this;
  return WaitAny(&self, 1, timeoutMs) == 0;
}

int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs) {
  // The flags are looked at under each event's mutex; a bound descriptor's
  // readiness comes from the one poll of each round, never from an extra
  // zero-time poll, since the receive path goes through here per packet.
  auto firstFlag = [&]() -> int32_t {
    for (int32_t i = 0; i < count; ++i) {
      if (!events[i]) continue;
      std::lock_guard<std::mutex> lock(events[i]->impl()->m);
      if (events[i]->impl()->set) return i;
    }
    return kWaitTimeout;
  };
  Waiter waiter;
  for (int32_t i = 0; i < count; ++i) {
    if (!events[i]) continue;
    std::lock_guard<std::mutex> lock(events[i]->impl()->m);
    events[i]->impl()->waiters.push_back(&waiter);
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::vector<pollfd> fds;
  std::vector<int32_t> owner;  // index of the event of each entry, -1 for a wake descriptor
  int32_t result = kWaitTimeout;
  for (;;) {
    fds.clear();
    owner.clear();
    int pollWake = -1;
    int32_t firstBound = count;
    for (int32_t i = 0; i < count; ++i) {
      if (!events[i]) continue;
      Event::Impl* e = events[i]->impl();
      std::lock_guard<std::mutex> lock(e->m);
      if (e->boundFd < 0) continue;
      firstBound = std::min(firstBound, i);
      fds.push_back({e->boundFd, POLLIN | POLLRDHUP, 0});
      owner.push_back(i);
      if (e->wakeOnSet) {
        fds.push_back({e->wakeFd, POLLIN, 0});
        owner.push_back(-1);
        if (pollWake < 0) pollWake = e->wakeFd;
      }
    }
    // A flag below every bound event decides without looking at descriptors.
    const int32_t flagged = firstFlag();
    if (flagged != kWaitTimeout && flagged < firstBound) {
      result = flagged;
      break;
    }
    int32_t leftMs = kInfinite;
    bool expired = false;
    if (timeoutMs >= 0) {
      const auto now = Clock::now();
      expired = now >= deadline;
      // Rounded up: a wait never ends before its time.
      leftMs = expired ? 0 : static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    if (fds.empty()) {
      if (expired) break;
      std::unique_lock<std::mutex> lock(waiter.m);
      if (leftMs < 0)
        waiter.cv.wait(lock, [&] { return waiter.fired; });
      else
        waiter.cv.wait_until(lock, deadline, [&] { return waiter.fired; });
      waiter.fired = false;
      continue;
    }
    // Published before the fired check: a Set() after it pokes the descriptor,
    // a Set() before it is seen as fired.
    waiter.pollWake.store(pollWake);
    bool fired = false;
    {
      std::lock_guard<std::mutex> lock(waiter.m);
      fired = waiter.fired;
      waiter.fired = false;
    }
    // Without a wake descriptor a Set() elsewhere is seen within a slice. With
    // a flag already set (above a bound event) the poll only looks.
    int32_t slice = pollWake >= 0 ? leftMs : (leftMs < 0 ? kBoundWaitSliceMs : std::min(leftMs, kBoundWaitSliceMs));
    if (fired || flagged != kWaitTimeout) slice = 0;
    const int ready = ::poll(fds.data(), fds.size(), slice);
    waiter.pollWake.store(-1);
    int32_t readable = count;
    for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (!(fds[k].revents & (owner[k] < 0 ? POLLIN : kReadable))) continue;
      if (owner[k] < 0)
        Drain(fds[k].fd);
      else
        readable = std::min(readable, owner[k]);
    }
    const int32_t nowFlagged = firstFlag();
    result = std::min(readable, nowFlagged == kWaitTimeout ? count : nowFlagged);
    if (result < count) break;
    result = kWaitTimeout;
    if (expired) break;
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
