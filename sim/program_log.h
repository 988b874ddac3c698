// The program's messages on standard error: "hexlane-sim: TEXT", one whole
// line at a time, whichever terminal's thread says it.
#pragma once

#include <string>

namespace hxsim {

void LogLine(const std::string& text);

}  // namespace hxsim
