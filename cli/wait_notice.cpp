// The waiting line on standard error.
#include "cli/wait_notice.h"

#include "cli/console.h"

#include <cstdio>

namespace hxcli {

// The line is printed at most once per object, by the first Poll a second or more after
// construction, and the destructor erases it only if it was printed.
WaitNotice::WaitNotice(std::string where) : where_(std::move(where)), tty_(ErrorIsTerminal()) {}

WaitNotice::~WaitNotice() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void WaitNotice::Poll() {
  if (!tty_ || shown_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  std::fprintf(stderr, "waiting for the terminal at %s (Ctrl-C to stop)", where_.c_str());
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace hxcli
