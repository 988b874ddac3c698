// The transport's one I/O thread, over Linux's epoll: it watches every link's
// descriptor for its end or failure and, while packets are queued, for room
// to write; and the listener for connections. It does not read links: a
// link's reader waits on the descriptor itself (a bound read event).
//   EventLoop::Start    makes the epoll and wake descriptors and the thread
//   EventLoop::Stop     ends them when the transport has nothing left to serve
//   Watch/Change/Forget register a descriptor under a key, change, remove it
//   WantTick            asks for a call with kTickKey after about 100 ms
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace hxt {

class EventLoop {
 public:
  static constexpr uint64_t kTickKey = ~0ull;
  // Called on the loop's thread with a descriptor's key and its epoll events.
  using Handler = std::function<void(uint64_t key, uint32_t events)>;

  explicit EventLoop(Handler handler);
  ~EventLoop();  // stops the thread; the descriptors it watched must be gone by then
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the loop; while it runs, later calls return at once. False when it cannot.
  bool Start();
  // Ends the thread and closes the loop's descriptors; Start may make them again.
  // Not from the loop's own thread; nothing may be watched any more.
  void Stop();
  bool Watch(int fd, uint64_t key, uint32_t events);
  bool Change(int fd, uint64_t key, uint32_t events);
  void Forget(int fd);
  void WantTick();

 private:
  void Run();
  void Serve(uint64_t key, uint32_t events);

  Handler handler_;
  std::mutex startLock_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> tick_{false};
  std::unique_ptr<hx::Thread> thread_;
};

}  // namespace hxt
