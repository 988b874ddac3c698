// What the tool asks of the console it writes to: whether standard error is
// a terminal screen, how wide that screen is, how a line is redrawn in place
// on it, and Ctrl-C. One implementation per OS family (posix/, win32/).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace hxcli {

// The shell's idea of the screen's width: COLUMNS, else 80.
int ColumnsSetting();

// Standard error goes to a terminal screen (not a file or a pipe).
bool ErrorIsTerminal();

// The width of standard error's screen in columns: the screen's own size,
// else COLUMNS, else 80.
int ErrorColumns();

// What to write so that the screen's current line shows line (at most width
// columns, a UTF-8 character one column) instead of what it showed before,
// the cursor staying on that line.
std::string RedrawLine(const std::string& line, size_t width);

// Writes text to standard error in one piece and at once, for a screen: a
// console may cost a round trip for each write call, and standard error,
// unbuffered, makes one call a character on Windows.
void WriteToScreen(const std::string& text);

// While one lives, Ctrl-C is counted instead of ending the tool (SIGINT on
// POSIX systems; the console's control handler, which Windows calls on a
// thread of its own, for Ctrl-C and Ctrl-Break).
class InterruptCatch {
 public:
  InterruptCatch();
  ~InterruptCatch();  // Ctrl-C handled as before
  InterruptCatch(const InterruptCatch&) = delete;
  InterruptCatch& operator=(const InterruptCatch&) = delete;

  // Ctrl-C presses since this object was made; any thread may ask.
  int Count() const;
  // From now on Ctrl-C ends the tool again, as it would without this object.
  void Release();

 private:
  struct Saved;
  Saved* saved_;
  int base_;
  std::atomic<bool> released_{false};
};

}  // namespace hxcli
