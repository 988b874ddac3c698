// The completion port loop: one completion a wait, the tick for a paused
// listener, and the wake-up that ends the thread.
#include "transport/win32/io_port.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace hxt {

namespace {
constexpr uintptr_t kWakeKey = ~uintptr_t{0} - 1;
constexpr int kTickMs = 100;
}  // namespace

IoPort::IoPort(Handler handler) : handler_(std::move(handler)) {}

IoPort::~IoPort() { Stop(); }

bool IoPort::Start() {
  std::lock_guard<std::mutex> lock(startLock_);
  if (thread_) return true;
  if (!port_) port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port_) return false;
  thread_ = hx::Thread::Start([this] { Run(); });
  return thread_ != nullptr;
}

void IoPort::Stop() {
  std::lock_guard<std::mutex> lock(startLock_);
  if (thread_) {
    stop_ = true;
    PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
    thread_->Join();
    thread_.reset();
  }
  stop_ = false;
  tick_ = false;
  if (port_) CloseHandle(port_);
  port_ = nullptr;
}

bool IoPort::Associate(HANDLE h, uintptr_t key) { return CreateIoCompletionPort(h, port_, key, 0) == port_; }

void IoPort::WantTick() {
  tick_ = true;
  PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
}

void IoPort::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point tickAt{};
  bool tickArmed = false;
  while (!stop_.load()) {
    if (tick_.exchange(false) && !tickArmed) {
      tickArmed = true;
      tickAt = Clock::now() + std::chrono::milliseconds(kTickMs);
    }
    DWORD timeout = INFINITE;
    if (tickArmed)
      timeout = static_cast<DWORD>(
          std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(tickAt - Clock::now()).count()));
    // One completion a wait: wine's server answers a batch's last look with
    // "none left", a round trip more than the single wait costs. A failed
    // operation comes with its OVERLAPPED too: the handler asks for its result.
    DWORD n = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    GetQueuedCompletionStatus(port_, &n, &key, &ov, timeout);
    if (stop_.load()) break;
    if (ov) Serve(key, ov);
    if (tickArmed && Clock::now() >= tickAt) {
      tickArmed = false;
      Serve(kTickKey, nullptr);
    }
  }
}

void IoPort::Serve(uintptr_t key, OVERLAPPED* ov) {
  try {
    handler_(key, ov);
  } catch (const std::bad_alloc&) {
    // What needed the memory is tried again on the tick.
    tick_ = true;
  }
}

}  // namespace hxt
