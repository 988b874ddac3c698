// The console questions on Windows: a console handle behind standard error,
// its window's width, and the line redrawn with a carriage return and blanks
// (a console erases nothing on its own unless set to speak escape codes,
// which older ones cannot).
#include "cli/console.h"

#include <windows.h>

#include <cstdio>

namespace hxcli {

namespace {

size_t Columns(const std::string& s) {
  size_t n = 0;
  for (const char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

bool ErrorIsTerminal() {
  // A file, a pipe or NUL has no console mode (NUL passes _isatty).
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int ErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return ColumnsSetting();
}

void WriteToScreen(const std::string& text) {
  // What went through stdio before comes first.
  std::fflush(stderr);
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
    done += n;
  }
}

std::string RedrawLine(const std::string& line, size_t width) {
  std::string out;
  out.append("\r").append(line);
  const size_t used = Columns(line);
  // Blanks cover what a longer line left; backspaces bring the cursor back to
  // the end of the text, where a message or the next redraw expects it.
  if (used < width) out.append(width - used, ' ').append(width - used, '\b');
  return out;
}

}  // namespace hxcli
