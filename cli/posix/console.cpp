// The console questions on POSIX systems: isatty, the TIOCGWINSZ size, and
// the line redrawn with a carriage return and an erase to its end.
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace hxcli {

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int ErrorColumns() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  // A screen that does not tell its size (a serial console, some emulators).
  return ColumnsSetting();
}

void WriteToScreen(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string RedrawLine(const std::string& line, size_t) {
  std::string out;
  out.append("\r").append(line).append("\x1b[K");
  return out;
}

}  // namespace hxcli
