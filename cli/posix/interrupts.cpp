// Ctrl-C on POSIX systems: a SIGINT handler that only counts, the earlier
// disposition saved to be put back.
#include <signal.h>

#include "cli/console.h"

namespace hxcli {

namespace {

// Written by the signal handler, read by other threads: a lock-free atomic is
// safe for both.
std::atomic<int> g_presses{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) { g_presses.fetch_add(1); }

}  // namespace

struct InterruptCatch::Saved {
  struct sigaction old {};
};

InterruptCatch::InterruptCatch() : saved_(new Saved), base_(g_presses.load()) {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &saved_->old);
}

InterruptCatch::~InterruptCatch() {
  Release();
  delete saved_;
}

int InterruptCatch::Count() const { return g_presses.load() - base_; }

void InterruptCatch::Release() {
  if (!released_.exchange(true)) sigaction(SIGINT, &saved_->old, nullptr);
}

}  // namespace hxcli
