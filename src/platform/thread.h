// Joinable threads. Start returns null when the system cannot start one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// For the library's few thread_local counters: kept in the static TLS block
// where the system has one (ELF), so that an unloaded library leaves no
// dynamic TLS behind for a sanitizer's leak scan at exit to trip over.
#if defined(__ELF__)
#define HX_STATIC_TLS [[gnu::tls_model("initial-exec")]]
#else
#define HX_STATIC_TLS
#endif

namespace hx {

// The stack of the library's threads: enough for their work (no large buffer
// lives on a stack), small enough that 2000 terminals' threads fit a 32-bit
// address space. Sanitizer builds need more for their bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kThreadStackBytes = 1u << 20;
#else
constexpr std::size_t kThreadStackBytes = 256u << 10;
#endif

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
