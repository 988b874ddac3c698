// POSIX events: a flag under a mutex, a list of the waiters to wake, and an
// optional bound descriptor that waits poll directly. A bound event gets a
// wake descriptor (a Linux eventfd) when a wait first polls it, kept until
// the event goes, so that a Set() reaches the poller at once: no wait sleeps
// in slices. Events that are only ever watched by a ready set need none.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/event.h"
#include "platform/posix/event_impl.h"

namespace hx {

namespace {

void Poke(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t r = ::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t v = 0;
  [[maybe_unused]] const ssize_t r = ::read(fd, &v, sizeof v);
}

// Only when the system had no descriptor left for a wake: a Set() elsewhere
// is then seen within this time.
constexpr int32_t kNoWakeSliceMs = 50;

// The descriptors of one poll, with the index of each one's event (-1: the wake descriptor).
class PollList {
 public:
  void Clear() {
    n_ = 0;
    moreFds_.clear();
    moreOwners_.clear();
  }
  void Add(pollfd p, int32_t owner) {
    if (n_ < kFixed) {
      fixed_[n_] = p;
      owners_[n_] = owner;
    } else {
      if (moreFds_.empty()) {
        moreFds_.assign(fixed_, fixed_ + kFixed);
        moreOwners_.assign(owners_, owners_ + kFixed);
      }
      moreFds_.push_back(p);
      moreOwners_.push_back(owner);
    }
    ++n_;
  }
  bool Empty() const { return n_ == 0; }
  std::size_t Size() const { return n_; }
  pollfd* Data() { return n_ <= kFixed ? fixed_ : moreFds_.data(); }
  int32_t Owner(std::size_t k) const { return n_ <= kFixed ? owners_[k] : moreOwners_[k]; }

 private:
  static constexpr std::size_t kFixed = 8;
  pollfd fixed_[kFixed] = {};
  int32_t owners_[kFixed] = {};
  std::size_t n_ = 0;
  std::vector<pollfd> moreFds_;
  std::vector<int32_t> moreOwners_;
};

constexpr short kReadable = POLLIN | POLLPRI | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

bool Readable(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & kReadable);
}

}  // namespace

void Event::Impl::WakeWaiters() {
  for (Waiter* w : waiters) {
    {
      std::lock_guard<std::mutex> wl(w->m);
      w->fired = true;
      w->cv.notify_all();
    }
    Poke(w->pollWake.load());
  }
}

Event::Event(bool initiallySet) : impl_(std::make_unique<Impl>()) { impl_->set = initiallySet; }

Event::~Event() {
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void Event::Set() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = true;
  if (impl_->readySet) ReadySetPosted(impl_->readySet, impl_.get(), impl_->readyKey);
  impl_->WakeWaiters();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->set || (impl_->boundFd >= 0 && Readable(impl_->boundFd));
}

void Event::BindDescriptor(intptr_t descriptor, bool) {
  std::lock_guard<std::mutex> lock(impl_->m);
  const int old = impl_->boundFd;
  impl_->boundFd = descriptor >= 0 ? static_cast<int>(descriptor) : -1;
  if (impl_->readySet && old != impl_->boundFd)
    ReadySetWatch(impl_->readySet, old, impl_->boundFd, impl_->readyKey, !impl_->muted);
  // Waiters re-read the binding: one waiting on the old descriptor, or on the flag alone, moves.
  impl_->WakeWaiters();
}

bool Event::Wait(int32_t timeoutMs) {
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
  // Kept off the heap for the usual few events: the receive path waits here per packet.
  PollList fds;
  int32_t result = kWaitTimeout;
  for (;;) {
    fds.Clear();
    int32_t firstBound = count;
    int wake = -1;
    for (int32_t i = 0; i < count; ++i) {
      if (!events[i]) continue;
      Event::Impl* e = events[i]->impl();
      std::lock_guard<std::mutex> lock(e->m);
      if (e->boundFd < 0) continue;
      firstBound = std::min(firstBound, i);
      fds.Add({e->boundFd, POLLIN | POLLRDHUP, 0}, i);
      if (wake < 0) {
        if (e->wakeFd < 0) e->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        wake = e->wakeFd;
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
    if (fds.Empty()) {
      if (expired) break;
      std::unique_lock<std::mutex> lock(waiter.m);
      if (leftMs < 0)
        waiter.cv.wait(lock, [&] { return waiter.fired; });
      else
        waiter.cv.wait_until(lock, deadline, [&] { return waiter.fired; });
      waiter.fired = false;
      continue;
    }
    if (wake >= 0) {
      fds.Add({wake, POLLIN, 0}, -1);
    }
    // Published before the fired check: a Set() after it pokes the descriptor,
    // a Set() before it is seen as fired.
    waiter.pollWake.store(wake);
    bool fired = false;
    {
      std::lock_guard<std::mutex> lock(waiter.m);
      fired = waiter.fired;
      waiter.fired = false;
    }
    int32_t slice = wake >= 0 ? leftMs : (leftMs < 0 ? kNoWakeSliceMs : std::min(leftMs, kNoWakeSliceMs));
    // With a flag already set (above a bound event) the poll only looks.
    if (fired || flagged != kWaitTimeout) slice = 0;
    const int ready = ::poll(fds.Data(), fds.Size(), slice);
    waiter.pollWake.store(-1);
    int32_t readable = count;
    for (std::size_t k = 0; ready > 0 && k < fds.Size(); ++k) {
      const pollfd& p = fds.Data()[k];
      const int32_t owner = fds.Owner(k);
      if (!(p.revents & (owner < 0 ? POLLIN : kReadable))) continue;
      if (owner < 0)
        Drain(p.fd);
      else
        readable = std::min(readable, owner);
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
