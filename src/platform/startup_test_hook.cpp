// The start-up test hook of startup.h, one for every backend.
#include "platform/startup_test_hook.h"

#include <atomic>
#include <mutex>

#include "platform/startup.h"

namespace hx {

namespace {
std::atomic<bool> g_failSockets{false};
std::mutex g_shownLock;
std::string g_shown;
}  // namespace

bool SocketStartupShouldFail() { return g_failSockets.load(); }

void RecordShownMessage(std::string text) {
  std::lock_guard<std::mutex> lock(g_shownLock);
  g_shown = std::move(text);
}

namespace testing {
void FailSocketStartup(bool fail) { g_failSockets = fail; }
std::string LastShownMessage() {
  std::lock_guard<std::mutex> lock(g_shownLock);
  return g_shown;
}
}  // namespace testing

}  // namespace hx
