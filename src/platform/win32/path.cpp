// Windows paths separate folders with '\' (the system takes '/' as well).
// ANSI paths are read character by character in their code page: the second
// byte of a double-byte character may equal '\' (0x5C) and is no separator.
#include "platform/path.h"

#include <windows.h>

namespace hx {

namespace {

// Calls found(i) for every single-byte character of the text that equals c,
// from the start; stops when found returns true.
template <typename F>
void ForEachMatch(std::string_view text, char c, uint32_t codePage, F&& found) {
  const UINT cp = codePage ? codePage : CP_ACP;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && IsDBCSLeadByteEx(cp, static_cast<BYTE>(text[i]))) {
      ++i;  // the trail byte belongs to this character
      continue;
    }
    if (text[i] == c && found(i)) return;
  }
}

}  // namespace

char PathSeparator() { return '\\'; }

size_t FindFirstChar(std::string_view text, char c, uint32_t codePage) {
  size_t at = std::string_view::npos;
  ForEachMatch(text, c, codePage, [&](size_t i) {
    at = i;
    return true;
  });
  return at;
}

size_t FindLastChar(std::string_view text, char c, uint32_t codePage) {
  size_t at = std::string_view::npos;
  ForEachMatch(text, c, codePage, [&](size_t i) {
    at = i;
    return false;
  });
  return at;
}

}  // namespace hx
