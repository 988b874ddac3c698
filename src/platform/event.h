// Manual-reset events: once set, every wait passes until Reset.
#pragma once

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

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Waits until any of the events is set; returns the lowest index that is set,
// or kWaitTimeout. Null entries are skipped.
int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs);

}  // namespace hx
