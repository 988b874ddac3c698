// The connection kept between calls: it follows the file when the file is
// removed or replaced, it leaves the file free for other programs between
// calls whatever a call ended with, and files that cannot be used give the
// codes they always gave.
#include <filesystem>
#include <functional>

#include "db_fixture.h"
#include "hexlane/hexlane.h"
#include "support/unwritable_file.h"

namespace {

using hxtest::DbTest;
using hxtest::Rows;

class KeptConnectionTest : public DbTest {
 protected:
  int32_t Insert(const char* name) { return HX_DBSetFilesList(name, "/s/x", "A:\\x", 0, 0, 0, nullptr, nullptr); }
  Rows Names() { return Query("SELECT Name FROM FilesList ORDER BY Name"); }

  // A database of another program's, beside the library's, whose files list
  // holds the row "x".
  std::string OtherProgramsFile() {
    const std::string other = File("other.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(Db().open(other.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Db().exec(db,
                        "CREATE TABLE FilesList(Name TEXT,File TEXT,Location TEXT,Overwrite NUMERIC,"
                        "Project NUMERIC);"
                        "INSERT INTO FilesList VALUES('x','/s/x','A:\\x',0,0);",
                        nullptr, nullptr, nullptr),
              SQLITE_OK);
    Db().close(db);
    return other;
  }
};

#ifndef _WIN32
TEST_F(KeptConnectionTest, AFileRemovedOrReplacedBetweenCallsIsOpenedAgain) {
  ASSERT_EQ(Insert("a"), 0);
  ASSERT_TRUE(std::filesystem::remove(DbPath()));
  EXPECT_EQ(Insert("b"), 0);
  EXPECT_EQ(Names(), (Rows{{"b"}})) << "the row went into the new file at the path";

  std::filesystem::rename(OtherProgramsFile(), DbPath());
  EXPECT_EQ(Insert("x"), HX_ERR_KEY_EXISTS);
  EXPECT_EQ(HX_DBSetFilesList("b", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_CRITERION_NOT_FOUND);
  EXPECT_EQ(Insert("c"), 0);
  EXPECT_EQ(Names(), (Rows{{"c"}, {"x"}}));
}
#else
// Windows refuses to remove or replace a file that SQLite holds open, so the
// kept connection goes on with the file it has, whole.
TEST_F(KeptConnectionTest, AFileHeldBetweenCallsIsNeitherRemovedNorReplaced) {
  ASSERT_EQ(Insert("a"), 0);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::remove(DbPath(), ec));
  EXPECT_TRUE(ec) << "removed while open";
  EXPECT_EQ(Insert("b"), 0);
  EXPECT_EQ(Names(), (Rows{{"a"}, {"b"}}));

  const std::string other = OtherProgramsFile();
  std::filesystem::rename(other, DbPath(), ec);
  EXPECT_TRUE(ec) << "replaced while open";
  EXPECT_EQ(Insert("x"), 0) << "the other program's row is not in the kept file";
  EXPECT_EQ(HX_DBSetFilesList("b", "", "", 0, 0, 1, "pName", nullptr), 0);
  EXPECT_EQ(Names(), (Rows{{"a"}, {"x"}}));
  EXPECT_TRUE(std::filesystem::exists(other));
}
#endif

// After every call, whatever its result, another connection takes the write
// lock at once: no statement is left unfinished and no transaction open.
TEST_F(KeptConnectionTest, BetweenCallsTheFileIsFreeForOtherWriters) {
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  } cases[] = {
      {"insert", [&] { return Insert("a"); }, 0},
      {"key exists", [&] { return Insert("a"); }, HX_ERR_KEY_EXISTS},
      {"criterion absent", [] { return HX_DBSetFilesList("zz", "", "", 0, 0, 2, "pName", "pDest"); },
       HX_ERR_CRITERION_NOT_FOUND},
      {"no set list", [] { return HX_DBSetFilesList("a", "", "", 0, 0, 2, "pName", nullptr); }, HX_ERR_INVALID_ARG},
      {"unknown action", [] { return HX_DBSetFilesList("a", "", "", 0, 0, 3, nullptr, nullptr); }, HX_ERR_NO_DATA},
      {"package", [] { return HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 0, "", 1, "a", 0, nullptr, nullptr); },
       0},
      {"package rebuilt",
       [] { return HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 0, "", 1, "a", 2, "pDeployName", "nFW"); }, 0},
      {"package missing",
       [] { return HX_DBSetDeployList("t1", "d", "zz.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr); },
       HX_ERR_PACKAGE_MISSING},
      {"deployment", [] { return HX_DBSetDeployList("t1", "d", "p.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr); },
       0},
      {"deployment device absent",
       [] { return HX_DBSetDeployList("", "", "", "", "nobody", "", 0, "", 0, 1, "pDevice", nullptr); },
       HX_ERR_CRITERION_NOT_FOUND},
      {"abort", [] { return HX_DBSetDeployAbort("t1", "d", "s", 0, nullptr, nullptr); }, 0},
      {"package deleted",
       [] { return HX_DBSetPackageList("dep", "", 0, "", 0, "", 0, "", 0, "", 1, "pDeployName", nullptr); }, 0},
      {"delete all", [] { return HX_DBSetFilesList("", "", "", 0, 0, 1, nullptr, nullptr); }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    sqlite3* db = nullptr;
    ASSERT_EQ(Db().open(DbPath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Db().exec(db, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
    Db().close(db);
  }
}

TEST_F(KeptConnectionTest, AFileThatIsNoDatabaseGivesNoDataAndStaysAsItWas) {
  const std::string garbage(8192, 'x');
  WriteFile(DbPath(), garbage);
  struct Case {
    const char* what;
    int32_t rc;
    int32_t expected;
  } cases[] = {
      {"insert", Insert("a"), HX_ERR_NO_DATA},
      {"delete by name", HX_DBSetFilesList("a", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_NO_DATA},
      {"delete all", HX_DBSetFilesList("", "", "", 0, 0, 1, nullptr, nullptr), HX_ERR_NO_DATA},
      {"update without set list", HX_DBSetFilesList("", "", "", 0, 0, 2, nullptr, nullptr), HX_ERR_INVALID_ARG},
      {"unknown action", HX_DBSetFilesList("a", "", "", 0, 0, 3, nullptr, nullptr), HX_ERR_NO_DATA},
      {"package", HX_DBSetPackageList("d", "p.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr), HX_ERR_NO_DATA},
      {"deployment", HX_DBSetDeployList("t", "d", "p.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr), HX_ERR_NO_DATA},
      {"deployment, unknown action", HX_DBSetDeployList("t", "d", "p.pkg", "s", "", "", 0, "", 0, 7, nullptr, nullptr),
       0},
      {"abort", HX_DBSetDeployAbort("t", "d", "s", 0, nullptr, nullptr), HX_ERR_NO_DATA},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  EXPECT_EQ(ReadFile(DbPath()), garbage);
  EXPECT_FALSE(Exists("p.pkg"));
}

// A file the library may read but not write, written before indexes were
// made: lookups still answer (reading the tables), changes give 2801, and
// once the file may be written again the next change is made.
TEST_F(KeptConnectionTest, AReadOnlyOldFileAnswersLookupsAndRefusesChanges) {
  std::filesystem::copy_file(std::string(HEXLANE_SOURCE_DIR) + "/tests/deploydb/data/old-haldimar.db", DbPath());
  const std::string before = ReadFile(DbPath());
  {
    const hxtest::UnwritableFile unwritable(DbPath());
    ASSERT_TRUE(unwritable.Refused()) << "the test may still write the file";
    struct Case {
      const char* what;
      int32_t rc;
      int32_t expected;
    } cases[] = {
        {"insert of a new name", Insert("new"), HX_ERR_NO_DATA},
        {"insert of an existing name", Insert("a"), HX_ERR_KEY_EXISTS},
        {"delete of an absent name", HX_DBSetFilesList("zz", "", "", 0, 0, 1, "pName", nullptr),
         HX_ERR_CRITERION_NOT_FOUND},
        {"delete", HX_DBSetFilesList("a", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_NO_DATA},
        {"update", HX_DBSetFilesList("a", "", "N:\\n", 0, 0, 2, "pName", "pDest"), HX_ERR_NO_DATA},
        {"deployment of an absent package",
         HX_DBSetDeployList("t", "d", "zz.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr), HX_ERR_PACKAGE_MISSING},
        {"deployment", HX_DBSetDeployList("t", "d", "p1.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr),
         HX_ERR_NO_DATA},
        {"abort of an existing key", HX_DBSetDeployAbort("20240103000000", "d", "s", 0, nullptr, nullptr),
         HX_ERR_KEY_EXISTS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  }
  EXPECT_EQ(ReadFile(DbPath()), before);
  EXPECT_TRUE(Query("SELECT name FROM sqlite_master WHERE type = 'index'").empty());
  // Whatever kept the file from being written is gone, so the next change is made.
  EXPECT_EQ(Insert("new"), 0);
  EXPECT_EQ(Query("SELECT Name FROM FilesList WHERE Name = 'new'"), (Rows{{"new"}}));
}

}  // namespace
