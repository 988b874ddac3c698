// The HTTP server's workers. A request may hold its worker for long: an
// event stream for as long as it is read, a push or pull with wait=1 until
// the terminal is done. A fixed pool of such workers is used up by a few
// hundred pushes or open pages, and every other request, the terminal list
// too, then waits for one of them to end. This pool starts a worker
// whenever a connection finds none free, up to its limit, and keeps it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hxserve {

class TaskPool : public httplib::TaskQueue {
 public:
  explicit TaskPool(size_t limit) : limit_(limit) {}
  ~TaskPool() override;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then joins the workers.
  void shutdown() override;

 private:
  void Work();

  const size_t limit_;
  std::mutex lock_;  // guards everything below
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  size_t free_ = 0;  // workers waiting for a task
  bool stopping_ = false;
};

}  // namespace hxserve
