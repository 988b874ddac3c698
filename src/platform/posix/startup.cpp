// POSIX start-up: sockets need no start and there is no message box.
#include "platform/startup.h"

#include <atomic>
#include <mutex>

namespace hx {

namespace {
std::atomic<bool> g_failSockets{false};
std::mutex g_shownLock;
std::string g_shown;
}  // namespace

bool StartSockets() { return !g_failSockets.load(); }

void ShowResourceMessage(int32_t id) {
  std::lock_guard<std::mutex> lock(g_shownLock);
  g_shown = ResourceString(id);
}

std::string ResourceString(int32_t) { return {}; }

int32_t IsWow64() { return 2; }

namespace testing {
void FailSocketStartup(bool fail) { g_failSockets = fail; }
std::string LastShownMessage() {
  std::lock_guard<std::mutex> lock(g_shownLock);
  return g_shown;
}
}  // namespace testing

}  // namespace hx
