// Win32 ready sets: members are never bound to descriptors here (the
// transport sets their events), so every report is a Set() waiting in the
// queue; a muted member's Set()s are not reported, and its rearming reports
// it if it is set then. Waiters sleep on a kernel semaphore that counts the reports: a
// process's exit ends threads wherever they are, and one ended inside a
// user-mode condition variable would leave it unusable for the DLL's own
// clean-up that follows.
#include "platform/ready_set.h"

#include <windows.h>

#include <mutex>
#include <new>

#include "platform/ready_queue.h"
#include "platform/win32/event_impl.h"

namespace hx {

struct ReadySet::Impl {
  ReadyQueue queue;
  HANDLE reports = nullptr;  // released once per queued report

  void Count() const { ReleaseSemaphore(reports, 1, nullptr); }
};

void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key) {
  if (set->queue.Post(who, key)) set->Count();
}

ReadySet::ReadySet() : impl_(std::make_unique<Impl>()) {
  impl_->reports = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
}

ReadySet::~ReadySet() {
  if (impl_->reports) CloseHandle(impl_->reports);
}

bool ReadySet::Ok() const { return impl_->reports != nullptr; }

void ReadySet::Add(Event& e, uintptr_t key) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  m->readySet = impl_.get();
  m->readyKey = key;
  m->muted = false;
  if (m->set.load()) ReadySetPosted(impl_.get(), m, key);
}

void ReadySet::Remove(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get()) return;
  // Its count stays behind: a waiter it wakes finds nothing and sleeps again.
  impl_->queue.Purge(m);
  m->readySet = nullptr;
  m->readyKey = 0;
  m->muted = false;
}

void ReadySet::Rearm(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get() || !m->muted) return;
  m->muted = false;
  if (m->set.load()) ReadySetPosted(impl_.get(), m, m->readyKey);
}

// The reader's own Set()s stay unreported: under wine each report is two
// calls into its server and a worker woken for nothing.
void ReadySet::Mute(Event& e) {
  Event::Impl* m = e.impl();
  std::lock_guard<std::mutex> lock(m->m);
  if (m->readySet != impl_.get()) return;
  m->muted = true;
}

uintptr_t ReadySet::Wait() {
  for (;;) {
    WaitForSingleObject(impl_->reports, INFINITE);
    uintptr_t key = 0;
    bool empty = false;
    if (impl_->queue.Take(&key, &empty)) return key;
  }
}

void ReadySet::Wake() {
  impl_->queue.PostWake();
  impl_->Count();
}

}  // namespace hx
