// Lets a few threads go at the same moment, for tests that race them. Not
// std::latch: with the Windows toolchain's threads (no futex) its wait can
// miss the last arrival's wake-up and sleep for ever.
#pragma once

#include <condition_variable>
#include <mutex>

namespace hxtest {

class StartGate {
 public:
  explicit StartGate(int threads) : m_left(threads) {}

  // Returns once every thread has arrived.
  void ArriveAndWait() {
    std::unique_lock lock(m_mutex);
    if (--m_left <= 0) {
      m_open.notify_all();
      return;
    }
    m_open.wait(lock, [this] { return m_left <= 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_open;
  int m_left;
};

}  // namespace hxtest
