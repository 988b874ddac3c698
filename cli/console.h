// What the tool asks of the console it writes to: whether standard error is
// a terminal screen, and how wide that screen is. One implementation per
// OS family (posix/console.cpp).
#pragma once

namespace hxcli {

// Standard error goes to a terminal screen (not a file or a pipe).
bool ErrorIsTerminal();

// The width of standard error's screen in columns: the screen's own size,
// else COLUMNS, else 80.
int ErrorColumns();

}  // namespace hxcli
