// Ctrl-C on Windows: a console control handler that counts Ctrl-C and
// Ctrl-Break while an InterruptCatch lives. Windows keeps a list of
// handlers; adding this one puts it first, removing it lets the default end
// the process again.
#include <mutex>

#include "cli/console.h"
#include "cli/win32/console_events.h"

namespace hxcli {

namespace {

std::atomic<int> g_presses{0};
// InterruptCatch objects that still take Ctrl-C.
std::mutex g_lock;
int g_catching = 0;

}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(g_lock);
  // Called after the last Release but before the handler was removed.
  if (g_catching == 0) return FALSE;
  g_presses.fetch_add(1);
  return TRUE;
}

struct InterruptCatch::Saved {};

InterruptCatch::InterruptCatch() : saved_(nullptr), base_(g_presses.load()) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_catching++ == 0) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCatch::~InterruptCatch() { Release(); }

int InterruptCatch::Count() const { return g_presses.load() - base_; }

void InterruptCatch::Release() {
  if (released_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (--g_catching == 0) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

}  // namespace hxcli
