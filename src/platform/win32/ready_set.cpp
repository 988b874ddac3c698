// Win32 ready sets: members are never bound to descriptors here (the
// transport sets their events), so every report is a Set() waiting in the
// queue, and waiters sleep on a condition variable.
#include "platform/ready_set.h"

#include <condition_variable>
#include <mutex>

#include "platform/ready_queue.h"
#include "platform/win32/event_impl.h"

namespace hx {

struct ReadySet::Impl {
  ReadyQueue queue;
  std::mutex m;
  std::condition_variable cv;

  void Notify() {
    std::lock_guard<std::mutex> lock(m);
    cv.notify_one();
  }
};

void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key) {
  if (set->queue.Post(who, key)) set->Notify();
}

ReadySet::ReadySet() : impl_(std::make_unique<Impl>()) {}
ReadySet::~ReadySet() = default;

bool ReadySet::Ok() const { return true; }

void ReadySet::Add(Event& e, uintptr_t key) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  m->readySet = impl_.get();
  m->readyKey = key;
  if (WaitForSingleObject(m->h, 0) == WAIT_OBJECT_0) ReadySetPosted(impl_.get(), m, key);
}

void ReadySet::Remove(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get()) return;
  impl_->queue.Purge(m);
  m->readySet = nullptr;
  m->readyKey = 0;
}

// Without descriptors there is nothing to watch or mute: every Set() reports.
void ReadySet::Rearm(Event&) {}
void ReadySet::Mute(Event&) {}

uintptr_t ReadySet::Wait() {
  for (;;) {
    uintptr_t key = 0;
    bool empty = false;
    if (impl_->queue.Take(&key, &empty)) {
      if (!empty) impl_->Notify();
      return key;
    }
    std::unique_lock<std::mutex> lock(impl_->m);
    impl_->cv.wait(lock, [&] { return impl_->queue.Waiting(); });
  }
}

void ReadySet::Wake() {
  impl_->queue.PostWake();
  impl_->Notify();
}

}  // namespace hx
