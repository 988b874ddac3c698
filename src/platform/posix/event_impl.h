// The POSIX event's state, shared by the events and the ready sets of this
// backend.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/ready_set.h"

namespace hx {

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  std::atomic<int> pollWake{-1};  // the wake descriptor the waiter polls now, or -1
};

struct Event::Impl {
  mutable std::mutex m;
  bool set = false;
  int boundFd = -1;
  int wakeFd = -1;  // made when a wait first polls the bound descriptor, closed with the event
  std::vector<Waiter*> waiters;
  // Membership of a ready set, under m.
  ReadySet::Impl* readySet = nullptr;
  uintptr_t readyKey = 0;
  bool muted = false;  // its descriptor is not watched until rearmed

  void WakeWaiters();  // under m
};

// The ready set's side of a member, called under the member's mutex.
void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key);
void ReadySetWatch(ReadySet::Impl* set, int oldFd, int newFd, uintptr_t key, bool armed);

}  // namespace hx
