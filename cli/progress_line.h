// The words of a transfer's progress line, and the line itself: cut to fit a
// screen's width for the live display, or whole for a log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hxcli {

struct ProgressView {
  std::string verb;   // the tool's word for the transfer: "push", "pull", "firmware", "verify"
  std::string name;   // the file being moved
  std::string phase;  // "" while bytes move; otherwise what the terminal does ("installing")
  int32_t blockPercent = 0, filePercent = 0, doneFiles = 0, totalFiles = 0;
  std::string speed;  // "1.2 MiB/s", or empty
  std::string clock;  // "0:03 left" (or the time a phase has taken), or empty
};

// At most width columns (a UTF-8 character is one column): what does not
// fit goes, least useful first, and a long name keeps its end.
std::string LiveLine(const ProgressView& v, size_t width);

// One line for a file or a pipe: everything, no bars.
std::string LogLine(const ProgressView& v);

// A name as it may be shown on one line: control characters become '?'.
std::string PrintableName(const std::string& name);

}  // namespace hxcli
