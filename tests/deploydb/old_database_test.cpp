// A database file written by an earlier version of the library (tables
// only, no indexes; data/old-haldimar.db, made through the hexlane tool): it
// opens, gains the indexes of the tables a call touches, and every call
// answers and changes what it did on that version.
#include <filesystem>

#include "db_fixture.h"
#include "hexlane/hexlane.h"

namespace {

using hxtest::DbTest;
using hxtest::Rows;

// Fixture that starts each test from a copy of the old file, so a test may change rows and indexes
// freely while the file under data stays the same for the next run.
class OldDatabaseTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it is asked for here before
    // anything is copied.
    if (IsSkipped()) return;
    // The copy has to be in place before the first library call. copy_file without options throws
    // when the target exists, so a database already at DbPath() would end the test here.
    std::filesystem::copy_file(std::string(HEXLANE_SOURCE_DIR) + "/tests/deploydb/data/old-haldimar.db", DbPath());
  }
  Rows Indexes() { return Query("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY name"); }
};

// What the old file holds, with the folder it was written in.
constexpr const char* kOldFolder = "/tmp/hexlane-fixture/";

TEST_F(OldDatabaseTest, CallsAnswerAsBeforeAndTheTablesGainTheirIndexes) {
  // The CREATE statements are kept as text, so the comparison near the end notices a change to a
  // column as well as a lost or added table.
  const Rows tables = Query("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_EQ(tables.size(), 5u);
  ASSERT_TRUE(Indexes().empty());

  // Keys and criteria that the old rows hold, and some they do not.
  EXPECT_EQ(HX_DBSetFilesList("a", "/s/x", "X:\\x", 0, 0, 0, nullptr, nullptr), HX_ERR_KEY_EXISTS);
  EXPECT_EQ(HX_DBSetFilesList("zz", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_CRITERION_NOT_FOUND);
  // The criterion is the source and the set column is the destination. Rows "a" and "c" both have
  // the source /s/a.txt, so this one call moves two rows.
  EXPECT_EQ(HX_DBSetFilesList("", "/s/a.txt", "N:\\moved", 0, 0, 2, "pSource", "pDest"), 0);
  EXPECT_EQ(HX_DBSetFilesList("d", "/s/d.txt", "A:\\d.txt", 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(HX_DBSetPackageList("dep1", "p9.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr), HX_ERR_KEY_EXISTS);
  EXPECT_EQ(HX_DBSetPackageList("dep3", "p3.pkg", 0, "", 0, "", 0, "", 1, "zz", 0, nullptr, nullptr),
            HX_ERR_FILELIST_MISSING);
  // "b" is a name in the old files list, so the check that refused "zz" passes. The package built
  // here is the one the deployment of 20240104000000 names below.
  EXPECT_EQ(HX_DBSetPackageList("dep3", "p3.pkg", 0, "", 0, "", 0, "", 1, "b", 0, nullptr, nullptr), 0);
  EXPECT_EQ(HX_DBSetDeployList("20240101120000", "dep1", "p1.pkg", "north", "dev9", "", 0, "", 0, 0, nullptr, nullptr),
            HX_ERR_KEY_EXISTS);
  EXPECT_EQ(HX_DBSetDeployList("20240104000000", "dep3", "nope.pkg", "east", "dev3", "", 0, "", 0, 0, nullptr, nullptr),
            HX_ERR_PACKAGE_MISSING);
  // One insert writes two tables. DeploymentStatus gets the time, spelled 2024-01-04 00:00:00, and
  // the status 5; DeploymentList gets the device, with "- -" for the empty upgrade time.
  EXPECT_EQ(HX_DBSetDeployList("20240104000000", "dep3", "p3.pkg", "east", "dev3", "20240104000000", 5, "", 0, 0,
                               nullptr, nullptr),
            0);
  // Only DeploymentList loses its dep1 row. DeploymentStatus still shows dep1 below, because it
  // holds no device to match.
  EXPECT_EQ(HX_DBSetDeployList("", "", "", "", "dev1", "", 0, "", 0, 1, "pDevice", nullptr), 0);
  EXPECT_EQ(HX_DBSetDeployList("20240102090000", "", "", "", "", "", 7, "", 0, 2, "pSetTime", "nDeployStatus"), 0);
  EXPECT_EQ(HX_DBSetDeployList("", "", "p2.pkg", "", "", "", 0, "", 0, 1, "pPackageName", nullptr),
            HX_ERR_CRITERION_NOT_FOUND)
      << "the old rows hold the package path of the old folder";
  // The key is taken although the site differs: the delete by site "north" that follows empties
  // the table, so no old row was for "west".
  EXPECT_EQ(HX_DBSetDeployAbort("20240103000000", "dep9", "west", 0, nullptr, nullptr), HX_ERR_KEY_EXISTS);
  EXPECT_EQ(HX_DBSetDeployAbort("", "", "north", 1, "pSiteName", nullptr), 0);

  const std::string old = kOldFolder;
  // Reading by rowid shows that updated rows keep their place and that the new row "d" comes last.
  EXPECT_EQ(Query("SELECT * FROM FilesList ORDER BY rowid"), (Rows{{"a", "/s/a.txt", "N:\\moved", "1", "0"},
                                                                   {"b", "/s/b.prj", "A:\\b.prj", "0", "1"},
                                                                   {"c", "/s/a.txt", "N:\\moved", "0", "0"},
                                                                   {"d", "/s/d.txt", "A:\\d.txt", "0", "0"}}));
  EXPECT_EQ(
      Query("SELECT Deployment, PackageName, PackagePath, FileList, FileListName FROM PackageList "
            "ORDER BY rowid"),
      (Rows{
          {"dep1", "p1.pkg", old, "1", "a"}, {"dep2", "p2.pkg", old, "0", ""}, {"dep3", "p3.pkg", folder_, "1", "b"}}));
  // Each row keeps the folder it was written with, so old + "p1.pkg" and folder_ + "p3.pkg" stand
  // side by side. Opening the file rewrites no stored path.
  EXPECT_EQ(Query("SELECT * FROM DeploymentStatus ORDER BY rowid"),
            (Rows{{"20240101120000", "dep1", old + "p1.pkg", "north", "2024-01-01 12:00:00", "1"},
                  {"20240102090000", "dep2", old + "p2.pkg", "south", "- -", "7"},
                  {"20240104000000", "dep3", folder_ + "p3.pkg", "east", "2024-01-04 00:00:00", "5"}}));
  EXPECT_EQ(Query("SELECT * FROM DeploymentList ORDER BY rowid"),
            (Rows{{"20240102090000", "dep2", "south", "dev2", "p2.pkg", "2024-01-02 09:30:00", "2"},
                  {"20240104000000", "dep3", "east", "dev3", "p3.pkg", "- -", "0"}}));
  EXPECT_TRUE(Query("SELECT * FROM DeploymentAbort").empty());
  EXPECT_TRUE(Exists("p3.pkg"));

  // The tables stay as they were; each gained an index on every column that
  // a lookup or a criterion names.
  EXPECT_EQ(Query("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
  // The order is by the bytes of the name, as SQLite sorts text by default: FWPath comes before
  // FileListName because 'W' is less than 'i'. A new index has to be entered at its sorted place.
  const Rows expected = {
      {"DeploymentAbort", "idx_DeploymentAbort_Date_Time"},
      {"DeploymentAbort", "idx_DeploymentAbort_Name"},
      {"DeploymentAbort", "idx_DeploymentAbort_SiteName"},
      {"DeploymentList", "idx_DeploymentList_Date_Time"},
      {"DeploymentList", "idx_DeploymentList_Device"},
      {"DeploymentList", "idx_DeploymentList_Name"},
      {"DeploymentList", "idx_DeploymentList_PackageName"},
      {"DeploymentList", "idx_DeploymentList_SiteName"},
      {"DeploymentList", "idx_DeploymentList_Upgrade_Time"},
      {"DeploymentStatus", "idx_DeploymentStatus_Date_Time"},
      {"DeploymentStatus", "idx_DeploymentStatus_Deployment_Time"},
      {"DeploymentStatus", "idx_DeploymentStatus_Name"},
      {"DeploymentStatus", "idx_DeploymentStatus_Package"},
      {"DeploymentStatus", "idx_DeploymentStatus_SiteName"},
      {"FilesList", "idx_FilesList_File"},
      {"FilesList", "idx_FilesList_Location"},
      {"FilesList", "idx_FilesList_Name"},
      {"PackageList", "idx_PackageList_Deployment"},
      {"PackageList", "idx_PackageList_FWPath"},
      {"PackageList", "idx_PackageList_FileListName"},
      {"PackageList", "idx_PackageList_PackageName"},
      {"PackageList", "idx_PackageList_ProgramPath"},
      {"PackageList", "idx_PackageList_ProjectPath"},
  };
  EXPECT_EQ(Indexes(), expected);
  // Besides the pages, this check compares index entries with table rows, so an index that missed
  // an old row or a changed one would show here.
  EXPECT_EQ(Query("PRAGMA integrity_check"), (Rows{{"ok"}}));
}

}  // namespace
