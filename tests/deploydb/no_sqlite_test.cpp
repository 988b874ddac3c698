// Without SQLite (a Windows program that finds no sqlite3.dll) every database
// export fails with 2801, whose sentence says the database could not be used.
// The exports' answers are checked where that can happen: in a Windows
// program started without the DLL (tests/win32/no_sqlite_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "hexlane/hexlane.h"

namespace {

TEST(NoSqlite, TheSentenceOfNoDataSaysTheDatabaseCouldNotBeUsed) {
  char text[160];
  HXX_ResultText(HX_ERR_NO_DATA, text, sizeof text);
  EXPECT_NE(std::string(text).find("the database could not be used"), std::string::npos) << text;
}

}  // namespace
