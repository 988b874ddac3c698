// Joinable threads. Start returns null when the system cannot start one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace hx {

class Thread {
 public:
  static std::unique_ptr<Thread> Start(std::function<void()> body);
  ~Thread();  // joins when still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Join();
  // True when called from this thread itself.
  bool IsCurrent() const;

  struct Impl;

 private:
  explicit Thread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace testing {
// After `skip` more successful starts, the next n calls of Thread::Start fail
// (return null). For tests only.
void FailNextThreadStarts(int32_t n, int32_t skip = 0);
}  // namespace testing

}  // namespace hx
