#include "cli/serve/task_pool.h"

#include <system_error>

namespace hxserve {

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(lock_);
  tasks_.push_back(std::move(fn));
  // Tasks queued before this one may be about to take the free workers.
  if (tasks_.size() > free_ && workers_.size() < limit_) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread for now: the task waits for a worker that has one.
    }
  }
  ready_.notify_one();
}

void TaskPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    workers.swap(workers_);
  }
  ready_.notify_all();
  for (std::thread& t : workers) t.join();
}

void TaskPool::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    ++free_;
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --free_;
    if (tasks_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> fn = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace hxserve
