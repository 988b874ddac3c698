// POSIX ready sets, over Linux's epoll: members' descriptors are watched one
// shot at a time under their key; Set() reports wait in a queue whose
// eventfd the same epoll watches, so one epoll_wait sees both.
#include "platform/ready_set.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/event_impl.h"
#include "platform/ready_queue.h"

namespace hx {

namespace {
constexpr uint64_t kQueueKey = 0;  // members' keys are never 0
constexpr uint32_t kArmed = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
}  // namespace

struct ReadySet::Impl {
  int epollFd = -1;
  int queueFd = -1;  // readable while the queue holds reports
  ReadyQueue queue;

  void Watch(int fd, uintptr_t key, bool armed, int op) const {
    epoll_event ev{};
    ev.events = armed ? kArmed : EPOLLONESHOT;
    ev.data.u64 = key;
    ::epoll_ctl(epollFd, op, fd, &ev);
  }
  void Poke() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(queueFd, &one, sizeof one);
  }
};

void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key) {
  if (set->queue.Post(who, key)) set->Poke();
}

void ReadySetWatch(ReadySet::Impl* set, int oldFd, int newFd, uintptr_t key, bool armed) {
  if (oldFd >= 0) {
    epoll_event ev{};
    ::epoll_ctl(set->epollFd, EPOLL_CTL_DEL, oldFd, &ev);
  }
  if (newFd >= 0) set->Watch(newFd, key, armed, EPOLL_CTL_ADD);
}

ReadySet::ReadySet() : impl_(std::make_unique<Impl>()) {
  impl_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->queueFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->epollFd >= 0 && impl_->queueFd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kQueueKey;
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->queueFd, &ev);
  }
}

ReadySet::~ReadySet() {
  if (impl_->epollFd >= 0) ::close(impl_->epollFd);
  if (impl_->queueFd >= 0) ::close(impl_->queueFd);
}

bool ReadySet::Ok() const { return impl_->epollFd >= 0 && impl_->queueFd >= 0; }

void ReadySet::Add(Event& e, uintptr_t key) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  m->readySet = impl_.get();
  m->readyKey = key;
  m->muted = false;
  if (m->boundFd >= 0) impl_->Watch(m->boundFd, key, true, EPOLL_CTL_ADD);
  if (m->set) ReadySetPosted(impl_.get(), m, key);
}

void ReadySet::Remove(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get()) return;
  if (m->boundFd >= 0) ReadySetWatch(impl_.get(), m->boundFd, -1, 0, false);
  impl_->queue.Purge(m);
  m->readySet = nullptr;
  m->readyKey = 0;
}

void ReadySet::Rearm(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get()) return;
  m->muted = false;
  if (m->boundFd >= 0) impl_->Watch(m->boundFd, m->readyKey, true, EPOLL_CTL_MOD);
}

void ReadySet::Mute(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get() || m->muted) return;
  m->muted = true;
  if (m->boundFd >= 0) impl_->Watch(m->boundFd, m->readyKey, false, EPOLL_CTL_MOD);
}

uintptr_t ReadySet::Wait() {
  for (;;) {
    epoll_event ev{};
    const int n = ::epoll_wait(impl_->epollFd, &ev, 1, -1);
    if (n <= 0) continue;  // EINTR
    if (ev.data.u64 != kQueueKey) return static_cast<uintptr_t>(ev.data.u64);
    uintptr_t key = 0;
    bool empty = false;
    if (!impl_->queue.Take(&key, &empty)) {
      // Another waiter took it; the counter goes once the queue is empty.
      if (!impl_->queue.Waiting()) {
        uint64_t v = 0;
        [[maybe_unused]] const ssize_t r = ::read(impl_->queueFd, &v, sizeof v);
        if (impl_->queue.Waiting()) impl_->Poke();
      }
      continue;
    }
    if (empty) {
      uint64_t v = 0;
      [[maybe_unused]] const ssize_t r = ::read(impl_->queueFd, &v, sizeof v);
      // A report posted between the take and the read keeps the descriptor readable.
      if (impl_->queue.Waiting()) impl_->Poke();
    }
    return key;
  }
}

void ReadySet::Wake() {
  impl_->queue.PostWake();
  impl_->Poke();
}

}  // namespace hx
