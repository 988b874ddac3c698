// The console questions on POSIX systems: isatty and the TIOCGWINSZ size.
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hxcli {

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int ErrorColumns() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  // A screen that does not tell its size (a serial console, some emulators):
  // the shell's idea of it.
  if (const char* c = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(c, &end, 10);
    if (end != c && *end == '\0' && n > 0 && n <= 10000) return static_cast<int>(n);
  }
  return 80;
}

}  // namespace hxcli
