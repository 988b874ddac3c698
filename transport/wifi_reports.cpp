// Accept and close reports: a close is given out only after its accept.
#include "transport/wifi_reports.h"

#include <algorithm>

namespace hxt {

// Queues accept and close reports under one mutex and sets the watchers' events when something can
// be taken. ReportClose marks a close whose accept is still queued, TakeAccept lifts that mark,
// and TakeClose passes over closes that still carry it. CloseReady takes no lock itself, so its
// callers already hold m_.
bool WifiReports::CloseReady() const {
  return std::any_of(closes_.begin(), closes_.end(), [](const Report& r) { return !r.acceptPending; });
}

void WifiReports::ReportAccept(int32_t handle, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_);
  accepts_.push_back({handle, address});
  if (acceptEvent_) acceptEvent_->Set();
}

void WifiReports::ReportClose(int32_t handle, const std::string& address) {
  std::lock_guard<std::mutex> lock(m_);
  if (muted_) return;
  // If 0x9001 ends while its accept is still queued, pending is true and the close event stays
  // unset; TakeAccept sets it later.
  const bool pending =
      std::any_of(accepts_.begin(), accepts_.end(), [&](const Report& a) { return a.handle == handle; });
  closes_.push_back({handle, address, pending});
  if (!pending && closeEvent_) closeEvent_->Set();
}

void WifiReports::Mute() {
  std::lock_guard<std::mutex> lock(m_);
  muted_ = true;
  accepts_.clear();
  closes_.clear();
}

void WifiReports::Clear(bool forgetEvents) {
  std::lock_guard<std::mutex> lock(m_);
  muted_ = false;
  accepts_.clear();
  closes_.clear();
  if (forgetEvents) {
    acceptEvent_ = nullptr;
    closeEvent_ = nullptr;
  }
}

int32_t WifiReports::SetAcceptEvent(hx::Event* event) {
  std::lock_guard<std::mutex> lock(m_);
  acceptEvent_ = event;
  // Reports may have been queued before the watcher registered; without this it would sleep until
  // the next one.
  if (event && !accepts_.empty()) event->Set();
  return 0;
}

int32_t WifiReports::SetCloseEvent(hx::Event* event) {
  std::lock_guard<std::mutex> lock(m_);
  closeEvent_ = event;
  if (event && CloseReady()) event->Set();
  return 0;
}

bool WifiReports::TakeAccept(int32_t* handle, std::string* address) {
  std::lock_guard<std::mutex> lock(m_);
  if (accepts_.empty()) return false;
  const Report r = accepts_.front();
  accepts_.pop_front();
  *handle = r.handle;
  *address = r.address;
  // The watcher takes one report per wake-up: keep it awake while more wait.
  if (!accepts_.empty() && acceptEvent_) acceptEvent_->Set();
  for (Report& c : closes_)
    if (c.handle == r.handle) c.acceptPending = false;
  if (closeEvent_ && CloseReady()) closeEvent_->Set();
  return true;
}

bool WifiReports::TakeClose(int32_t* handle, std::string* address, const std::function<void(int32_t)>& whileLocked) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = std::find_if(closes_.begin(), closes_.end(), [](const Report& c) { return !c.acceptPending; });
  if (it == closes_.end()) return false;
  *handle = it->handle;
  *address = it->address;
  closes_.erase(it);
  if (closeEvent_ && CloseReady()) closeEvent_->Set();
  // Runs with m_ held, so the callback must not call back into this object: std::mutex is not
  // recursive. The handle comes from the output because the erase invalidated the iterator.
  whileLocked(*handle);
  return true;
}

}  // namespace hxt
