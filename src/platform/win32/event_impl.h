// The Win32 event's state, shared by the events and the ready sets of this
// backend.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/event.h"
#include "platform/ready_set.h"

namespace hx {

// The event's state is `set`; the kernel event serves only threads that
// sleep in the system on it. Sets and Resets go one at a time under `op`,
// and the kernel event is set only while a sleeper may need it: a look, and
// a Set or Reset with no sleeper about, costs no call into the system
// (under wine each is a round trip to its server process, which every
// thread of every program shares). A sleeper counts itself in `sleepers`
// and then looks at `set` again; a Set stores `set` and then looks at
// `sleepers` (both sequentially consistent), so one of the two sees the
// other. A look takes no lock: a thread woken by a Set looks at once,
// while the setter still waits for the system's answer.
struct Event::Impl {
  HANDLE h = nullptr;
  std::mutex op;  // Set and Reset, one at a time; kernelSet
  std::atomic<bool> set{false};
  bool kernelSet = false;
  std::atomic<int32_t> sleepers{0};
  std::mutex m;  // the membership below
  ReadySet::Impl* readySet = nullptr;
  uintptr_t readyKey = 0;
  bool muted = false;  // its Set()s are not reported until rearmed: a thread reads the member itself
};

// Called under the member's mutex.
void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key);

}  // namespace hx
