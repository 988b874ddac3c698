// Local file paths: the separator this OS writes between folder names, and
// searches for a character of a path that never stop inside a double-byte
// character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hx {

char PathSeparator();

// The first and the last position of `c` in `text` as a character of its
// own, never the second byte of a double-byte character of the ANSI code
// page (codePage 0: the system's). npos when there is none. On POSIX a
// path's bytes are its characters and the code page is not used.
size_t FindFirstChar(std::string_view text, char c, uint32_t codePage = 0);
size_t FindLastChar(std::string_view text, char c, uint32_t codePage = 0);

}  // namespace hx
