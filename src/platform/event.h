// Manual-reset events: once set, every wait passes until Reset. An event may
// also be bound to a readable descriptor, so that a thread waits in the system
// on the descriptor itself and wakes without another thread's hand-off. A
// Set() reaches every waiter at once; no wait sleeps in slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hx {

constexpr int32_t kInfinite = -1;     // wait without time limit
constexpr int32_t kWaitTimeout = -1;  // WaitAny: nothing was set in time

class Event {
 public:
  explicit Event(bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is (or becomes) set within timeoutMs; kInfinite waits for ever.
  bool Wait(int32_t timeoutMs);

  // Binds the event to a descriptor (a socket or a tty; -1 unbinds): while
  // bound, the event also counts as set whenever the descriptor has something
  // to read (bytes, its end, a failure), and waits wait on the descriptor.
  // wakeable is kept for callers of an older form: every waiter has a wake
  // descriptor of its own now. The binder keeps the descriptor open while bound.
  void BindDescriptor(intptr_t descriptor, bool wakeable);

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until any of the events is set; returns the lowest index that is set,
// or kWaitTimeout. Null entries are skipped.
int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs);

}  // namespace hx
