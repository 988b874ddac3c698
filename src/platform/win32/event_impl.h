// The Win32 event's state, shared by the events and the ready sets of this
// backend.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "platform/event.h"
#include "platform/ready_set.h"

namespace hx {

struct Event::Impl {
  HANDLE h = nullptr;
  std::mutex m;  // the membership below
  ReadySet::Impl* readySet = nullptr;
  uintptr_t readyKey = 0;
};

// Called under the member's mutex.
void ReadySetPosted(ReadySet::Impl* set, const Event::Impl* who, uintptr_t key);

}  // namespace hx
