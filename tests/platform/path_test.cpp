// Searching a path for a character: on Windows by characters of the ANSI code
// page, so the second byte of a double-byte character (Shift-JIS 0x95 0x5C)
// is never taken for a backslash; on POSIX by bytes. The code page is given
// explicitly, so the cases hold whatever the machine's own code page is.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace {

constexpr size_t npos = std::string::npos;
constexpr uint32_t kShiftJis = 932;
constexpr uint32_t kWestern = 1252;

TEST(PathSearch, FindsCharactersNotTrailBytes) {
  struct Case {
    const char* text;
    char c;
    uint32_t codePage;
    size_t first, last;          // on Windows
    size_t byteFirst, byteLast;  // bytes (POSIX)
  } cases[] = {
      {"C:\\\x95\x5C.dat", '\\', kShiftJis, 2, 2, 2, 4},
      {"C:\\\x95\x5C.dat", '\\', kWestern, 2, 4, 2, 4},
      {"\x95\x5C", '\\', kShiftJis, npos, npos, 1, 1},
      {"\x95\x5C\\a\\b.dat", '\\', kShiftJis, 2, 4, 1, 4},
      {"a\\b.c\\d", '.', kShiftJis, 3, 3, 3, 3},
      {"a\\\x95", '\\', kShiftJis, 1, 1, 1, 1},  // a lead byte with nothing after it stands alone
      {"", '\\', kShiftJis, npos, npos, npos, npos},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    const size_t first = c.first, last = c.last;
#else
    const size_t first = c.byteFirst, last = c.byteLast;
#endif
    EXPECT_EQ(hx::FindFirstChar(c.text, c.c, c.codePage), first) << c.text << " cp " << c.codePage;
    EXPECT_EQ(hx::FindLastChar(c.text, c.c, c.codePage), last) << c.text << " cp " << c.codePage;
  }
}

}  // namespace
