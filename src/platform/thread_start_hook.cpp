// The thread start-failure hook: plain state under a lock, the same on every OS.
#include <cstdint>
#include <mutex>

#include "platform/thread.h"
#include "platform/thread_start_hook.h"

namespace hx {

namespace {
std::mutex g_failLock;
int32_t g_failStarts = 0;
int32_t g_failSkip = 0;
}  // namespace

bool ThreadStartShouldFail() {
  std::lock_guard<std::mutex> lock(g_failLock);
  if (g_failStarts == 0) return false;
  if (g_failSkip > 0) {
    --g_failSkip;
    return false;
  }
  --g_failStarts;
  return true;
}

namespace testing {
void FailNextThreadStarts(int32_t n, int32_t skip) {
  std::lock_guard<std::mutex> lock(g_failLock);
  g_failStarts = n;
  g_failSkip = skip;
}
}  // namespace testing

}  // namespace hx
