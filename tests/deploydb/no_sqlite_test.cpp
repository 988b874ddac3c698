// Without SQLite (the Windows build finds no sqlite3.dll) every database
// export fails with 2801, whose sentence says the database could not be used.
#include <gtest/gtest.h>

#include <string>

#include "deploydb/sqlite_api.h"
#include "hexlane/hexlane.h"

namespace {

TEST(NoSqlite, DatabaseExportsAnswerNoDataAndTheSentenceSaysWhy) {
  char text[160];
  HXX_ResultText(HX_ERR_NO_DATA, text, sizeof text);
  EXPECT_NE(std::string(text).find("the database could not be used"), std::string::npos) << text;
  if (hx::deploydb::Sqlite()) GTEST_SKIP() << "SQLite is available here";
  EXPECT_EQ(HX_DBSetFilesList("n", "s", "d", 0, 0, 0, nullptr, nullptr), HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetPackageList("d", "p.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr),
            HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetPackageList("d", "p.pkg", 0, "", 0, "", 0, "", 0, "", 1, "pDeployName", nullptr),
            HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetDeployList("t", "d", "p", "s", "dev", "", 0, "", 0, 0, nullptr, nullptr),
            HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetDeployAbort("t", "d", "s", 0, nullptr, nullptr), HX_ERR_NO_DATA);
}

}  // namespace
