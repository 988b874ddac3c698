// The reports of Set() calls that a ready set holds until a waiter takes
// them: at most one per member. The same on every backend; each backend
// wakes its waiters in its own way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace hx {

class ReadyQueue {
 public:
  // False when who has a report waiting already.
  bool Post(const void* who, uintptr_t key) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& e : q_)
      if (e.first == who) return false;
    q_.emplace_back(who, key);
    return true;
  }
  // Takes the oldest report (a wake's key is 0); false when there is none.
  bool Take(uintptr_t* key, bool* emptyAfter) {
    std::lock_guard<std::mutex> lock(m_);
    const bool found = !q_.empty();
    if (found) {
      *key = q_.front().second;
      q_.pop_front();
    }
    *emptyAfter = q_.empty();
    return found;
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return !q_.empty();
  }
  void PostWake() {
    std::lock_guard<std::mutex> lock(m_);
    q_.emplace_back(nullptr, 0);
  }
  void Purge(const void* who) {
    std::lock_guard<std::mutex> lock(m_);
    q_.erase(std::remove_if(q_.begin(), q_.end(), [&](const auto& e) { return e.first == who; }), q_.end());
  }

 private:
  std::mutex m_;
  std::deque<std::pair<const void*, uintptr_t>> q_;
};

}  // namespace hx
