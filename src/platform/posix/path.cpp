// POSIX paths separate folders with '/'; their bytes are their characters.
#include "platform/path.h"

namespace hx {

char PathSeparator() { return '/'; }

size_t FindFirstChar(std::string_view text, char c, uint32_t) { return text.find(c); }

size_t FindLastChar(std::string_view text, char c, uint32_t) { return text.rfind(c); }

}  // namespace hx
