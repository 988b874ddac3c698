// Win32 events: the state is kept here, and a manual-reset kernel event
// carries it to the threads that sleep on it (event_impl.h); waits on
// several go through WaitForMultipleObjects, which reports the lowest
// signalled index. Nothing is bound to a descriptor here: the transport sets
// the events itself.
#include "platform/event.h"

#include <windows.h>

#include <vector>

#include "platform/win32/event_impl.h"

namespace hx {

namespace {
DWORD Timeout(int32_t ms) { return ms < 0 ? INFINITE : static_cast<DWORD>(ms); }

// The lowest index whose event is set, or kWaitTimeout.
int32_t FirstSet(Event* const* events, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (events[i] && events[i]->IsSet()) return i;
  return kWaitTimeout;
}

// `op` is held for one call into the system at most, and the thread woken by
// a Set often resets the event at once: it yields for a while rather than
// sleeping in the system on the mutex (under wine a sleep and its wake-up are
// round trips to the server, the setter's and its own).
std::unique_lock<std::mutex> LockOp(std::mutex& op) {
  std::unique_lock<std::mutex> lock(op, std::try_to_lock);
  for (int tries = 0; !lock.owns_lock() && tries < 1000; ++tries) {
    SwitchToThread();
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

// A thread about to sleep in the system on some events: counted in each for
// as long as it may sleep, so that their Sets set the kernel events.
class Sleeping {
 public:
  Sleeping(Event* const* events, int32_t count) : events_(events), count_(count) {
    for (int32_t i = 0; i < count_; ++i)
      if (events_[i]) events_[i]->impl()->sleepers.fetch_add(1);
  }
  ~Sleeping() {
    for (int32_t i = 0; i < count_; ++i)
      if (events_[i]) events_[i]->impl()->sleepers.fetch_sub(1);
  }
  Sleeping(const Sleeping&) = delete;
  Sleeping& operator=(const Sleeping&) = delete;

 private:
  Event* const* events_;
  int32_t count_;
};
}  // namespace

Event::Event(bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->h = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
  if (!impl_->h) throw std::bad_alloc();  // the system is out of handles
  impl_->set = initiallySet;
  impl_->kernelSet = initiallySet;
}

Event::~Event() {
  if (impl_->h) CloseHandle(impl_->h);
}

void Event::Set() {
  {
    const auto lock = LockOp(impl_->op);
    if (!impl_->set.load()) {
      impl_->set.store(true);
      if (impl_->sleepers.load() > 0) {
        SetEvent(impl_->h);
        impl_->kernelSet = true;
      }
    }
  }
  // Every Set() is reported (the set holds one report per member): it may
  // bring something the last report's reader did not see.
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->readySet && !impl_->muted) ReadySetPosted(impl_->readySet, impl_.get(), impl_->readyKey);
}

void Event::Reset() {
  const auto lock = LockOp(impl_->op);
  if (!impl_->set.load()) return;
  impl_->set.store(false);
  if (impl_->kernelSet) {
    ResetEvent(impl_->h);
    impl_->kernelSet = false;
  }
}

bool Event::IsSet() const { return impl_->set.load(); }

bool Event::Wait(int32_t timeoutMs) {
  Event* self[] = {this};
  return WaitAny(self, 1, timeoutMs) == 0;
}

int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs) {
  if (const int32_t i = FirstSet(events, count); i != kWaitTimeout || timeoutMs == 0) return i;
  std::vector<HANDLE> handles;
  std::vector<int32_t> index;
  for (int32_t i = 0; i < count; ++i) {
    if (!events[i]) continue;
    handles.push_back(events[i]->impl()->h);
    index.push_back(i);
  }
  if (handles.empty()) {
    Sleep(Timeout(timeoutMs));
    return kWaitTimeout;
  }
  if (handles.size() > MAXIMUM_WAIT_OBJECTS) return kWaitTimeout;
  Sleeping sleeping(events, count);
  // A Set that came before this thread was counted left the kernel event alone.
  if (const int32_t i = FirstSet(events, count); i != kWaitTimeout) return i;
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, Timeout(timeoutMs));
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) return index[r - WAIT_OBJECT_0];
  return kWaitTimeout;
}

}  // namespace hx
