// Win32 events: manual-reset kernel events; waits on several go through
// WaitForMultipleObjects, which reports the lowest signalled index. Nothing
// is bound to a descriptor here: the transport sets the events itself.
#include "platform/event.h"

#include <windows.h>

#include <vector>

#include "platform/win32/event_impl.h"

namespace hx {

namespace {
DWORD Timeout(int32_t ms) { return ms < 0 ? INFINITE : static_cast<DWORD>(ms); }
}  // namespace

Event::Event(bool initiallySet) : impl_(std::make_unique<Impl>()) {
  impl_->h = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
  if (!impl_->h) throw std::bad_alloc();  // the system is out of handles
}

Event::~Event() {
  if (impl_->h) CloseHandle(impl_->h);
}

void Event::Set() {
  SetEvent(impl_->h);
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->readySet) ReadySetPosted(impl_->readySet, impl_.get(), impl_->readyKey);
}
void Event::Reset() { ResetEvent(impl_->h); }
bool Event::IsSet() const { return WaitForSingleObject(impl_->h, 0) == WAIT_OBJECT_0; }
bool Event::Wait(int32_t timeoutMs) { return WaitForSingleObject(impl_->h, Timeout(timeoutMs)) == WAIT_OBJECT_0; }

int32_t WaitAny(Event* const* events, int32_t count, int32_t timeoutMs) {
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
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, Timeout(timeoutMs));
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) return index[r - WAIT_OBJECT_0];
  return kWaitTimeout;
}

}  // namespace hx
