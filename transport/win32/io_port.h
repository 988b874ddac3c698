// The Windows transport's one I/O thread, over an I/O completion port: every
// link's socket or COM port and the listener are associated with it under a
// key (a link's handle, the listener's handle), and their overlapped reads,
// writes and accepts complete there.
//   IoPort::Start      makes the port and the thread
//   IoPort::Stop       ends them when the transport has nothing left to serve
//   IoPort::Associate  puts a handle on the port under a key
//   IoPort::WantTick   asks for a call with kTickKey after about 100 ms
// The handler gets the key and the OVERLAPPED of each completion; it must not
// touch the OVERLAPPED before it knows the operation is still its own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace hxt {

class IoPort {
 public:
  static constexpr uintptr_t kTickKey = ~uintptr_t{0};
  using Handler = std::function<void(uintptr_t key, OVERLAPPED* ov)>;

  explicit IoPort(Handler handler);
  ~IoPort();  // stops the thread
  IoPort(const IoPort&) = delete;
  IoPort& operator=(const IoPort&) = delete;

  // Starts the port; while it runs, later calls return at once. False when it cannot.
  bool Start();
  // Ends the thread and closes the port; nothing may be associated any more.
  // Not from the port's own thread.
  void Stop();
  bool Associate(HANDLE h, uintptr_t key);
  void WantTick();

 private:
  void Run();
  void Serve(uintptr_t key, OVERLAPPED* ov);

  Handler handler_;
  std::mutex startLock_;
  HANDLE port_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> tick_{false};
  std::unique_ptr<hx::Thread> thread_;
};

}  // namespace hxt
