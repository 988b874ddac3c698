// The two deployment tables written as one record, and the abort table.
#include "db_fixture.h"
#include "hexlane/hexlane.h"

namespace {

using hxtest::DbTest;
using hxtest::Rows;

// Writes, deletes and updates records through HX_DBSetDeployList and HX_DBSetDeployAbort, then
// reads the tables back over a separate SQLite connection to compare whole results. SetUp
// registers two packages first, because an insert looks its package up. Insert passes action 0,
// and Call passes the action under test together with the where and set lists. Seed supplies three
// records, and Status and List return both sides sorted by key, so one comparison shows which rows
// a call changed and which it left alone.
class DeployListTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr), 0);
    ASSERT_EQ(HX_DBSetPackageList("dep2", "q.pkg", 0, "", 0, "", 0, "", 0, "", 0, nullptr, nullptr), 0);
  }
  // The device comes second and the site last, unlike in the export, so a test names only what
  // differs from the defaults. The result code is returned unchecked because refusals are tested
  // through here too.
  int32_t Insert(const char* key, const char* device, const char* package = "p.pkg",
                 const char* deployTime = "20240102030405", int32_t status = 3, const char* upgradeTime = "",
                 int32_t upgrade = 4, const char* site = "site") {
    return HX_DBSetDeployList(key, "name", package, site, device, deployTime, status, upgradeTime, upgrade, 0, nullptr,
                              nullptr);
  }
  // Three records: k1 on dev1 (p.pkg), k2 on dev2 (p.pkg), k3 on dev1 (q.pkg).
  void Seed() {
    // Values are shared in pairs so that one criterion selects two rows: k1 and k2 have the
    // package, k1 and k3 the device and the status. Only k1 has an upgrade time, and the upgrade
    // numbers 10, 20 and 30 tell the rows apart.
    ASSERT_EQ(Insert("k1", "dev1", "p.pkg", "20240101000000", 1, "20240201000000", 10), 0);
    ASSERT_EQ(Insert("k2", "dev2", "p.pkg", "20240101000000", 2, "", 20), 0);
    ASSERT_EQ(Insert("k3", "dev1", "q.pkg", "", 1, "", 30), 0);
  }
  Rows Status() { return Query("SELECT Date_Time, SiteName, Status FROM DeploymentStatus ORDER BY 1"); }
  Rows List() { return Query("SELECT Date_Time, SiteName, Upgrade FROM DeploymentList ORDER BY 1"); }
  // One argument serves two purposes: it is the value to match when its name is in where, and the
  // value to store when its name is in set. The record name is passed empty.
  int32_t Call(int32_t action, const char* where, const char* set, const char* key = "", const char* device = "",
               const char* package = "", int32_t status = 0, int32_t upgrade = 0, const char* site = "",
               const char* deployTime = "", const char* upgradeTime = "") {
    return HX_DBSetDeployList(key, "", package, site, device, deployTime, status, upgradeTime, upgrade, action, where,
                              set);
  }
};

TEST_F(DeployListTest, InsertWritesBothSidesWithFormattedTimes) {
  // The key is stored exactly as given, while the 14-character time is formatted. The status side
  // keeps the folder path plus package name, the list side the bare name, and the empty upgrade
  // time becomes "- -".
  ASSERT_EQ(Insert("2024-05-06 07:08:09.1", "", "p.pkg", "20240506070809", -7, "", 99), 0);
  EXPECT_EQ(Query("SELECT * FROM DeploymentStatus"),
            (Rows{{"2024-05-06 07:08:09.1", "name", folder_ + "p.pkg", "site", "2024-05-06 07:08:09", "-7"}}));
  EXPECT_EQ(Query("SELECT * FROM DeploymentList"),
            (Rows{{"2024-05-06 07:08:09.1", "name", "site", "", "p.pkg", "- -", "99"}}));
}

TEST_F(DeployListTest, InsertChecksInOrder) {
  // The row exists on the list side only, so its key must be refused although DeploymentStatus has
  // no such key.
  Exec(
      "CREATE TABLE DeploymentList(Date_Time TEXT,Name TEXT,SiteName TEXT,Device TEXT,"
      "PackageName TEXT,Upgrade_Time TEXT,Upgrade NUMERIC);"
      "INSERT INTO DeploymentList(Date_Time) VALUES('only-list');");
  // "P.PKG" fails because the package lookup is case-sensitive. The last two cases share a taken
  // key and differ only in the package, which shows which check answers first.
  struct Case {
    const char* key;
    const char* package;
    const char* site;
    int32_t expected;
  } cases[] = {
      {"", "p.pkg", "s", HX_ERR_INVALID_ARG},
      {"k", "", "s", HX_ERR_INVALID_ARG},
      {"k", "p.pkg", "", HX_ERR_INVALID_ARG},
      {"k", "P.PKG", "s", HX_ERR_PACKAGE_MISSING},
      {"only-list", "p.pkg", "s", HX_ERR_KEY_EXISTS},
      {"only-list", "none", "s", HX_ERR_PACKAGE_MISSING},  // the package is checked first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Insert(c.key, "d", c.package, "", 0, "", 0, c.site), c.expected) << c.key;
  }
  EXPECT_EQ(HX_DBSetDeployList("k", "", "p.pkg", "s", "", "", 0, "", 0, 0, nullptr, nullptr), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Query("SELECT count(*) FROM DeploymentStatus"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM DeploymentList"), (Rows{{"1"}}));
  ASSERT_EQ(Insert("k", "d"), 0);
  EXPECT_EQ(Insert("k", "other"), HX_ERR_KEY_EXISTS);
  // Without a package table the package lookup fails.
  Exec("DROP TABLE PackageList");
  // A lookup that cannot run gives HX_ERR_NO_DATA, distinct from the HX_ERR_PACKAGE_MISSING of a
  // lookup that finds nothing.
  EXPECT_EQ(Insert("k9", "d"), HX_ERR_NO_DATA);
  EXPECT_EQ(Call(7, nullptr, nullptr), 0) << "an unknown action changes nothing and succeeds";
}

// Both rows of a record are written together or not at all.
TEST_F(DeployListTest, AFailedSecondStatementLeavesNeitherSideChanged) {
  Seed();
  const Rows status = Status(), list = List();
  // The triggers refuse changes to DeploymentList alone, so DeploymentStatus would still accept
  // its own statement. Comparing both snapshots afterwards shows that no half of a record stays
  // changed.
  Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON DeploymentList BEGIN SELECT RAISE(ABORT, 'no'); "
      "END;"
      "CREATE TRIGGER refuse2 BEFORE UPDATE ON DeploymentList BEGIN SELECT RAISE(ABORT, 'no'); "
      "END;"
      "CREATE TRIGGER refuse3 BEFORE DELETE ON DeploymentList BEGIN SELECT RAISE(ABORT, 'no'); "
      "END;");
  EXPECT_EQ(Insert("k4", "dev4"), HX_ERR_NO_DATA);
  EXPECT_EQ(Call(2, nullptr, "pSiteName", "", "", "", 0, 0, "moved"), HX_ERR_NO_DATA);
  EXPECT_EQ(Call(1, "pSetTime", nullptr, "k1"), HX_ERR_NO_DATA);
  EXPECT_EQ(Status(), status);
  EXPECT_EQ(List(), list);
}

TEST_F(DeployListTest, DeleteTouchesOnlyTheSidesItsCriteriaName) {
  // pDevice exists only on the list side and nDeployStatus only on the status side; a side without
  // a criterion keeps its rows. For "pPackageName,pDevice" with p.pkg and dev1, the list side
  // loses k1 alone, but the status side knows only the package and loses k1 and k2. A null where
  // list deletes nothing here, unlike in the files list and abort tables.
  struct Case {
    const char* where;
    const char* key;
    const char* device;
    const char* package;
    int32_t status;
    const char* deployTime;
    int32_t expected;
    std::vector<std::string> statusLeft, listLeft;
  } cases[] = {
      {"pDevice", "", "dev1", "", 0, "", 0, {"k1", "k2", "k3"}, {"k2"}},
      {"nDeployStatus", "", "", "", 1, "", 0, {"k2"}, {"k1", "k2", "k3"}},
      {nullptr, "", "", "", 0, "", 0, {"k1", "k2", "k3"}, {"k1", "k2", "k3"}},
      {"pSetTime", "k2", "", "", 0, "", 0, {"k1", "k3"}, {"k1", "k3"}},
      {"pPackageName,pDevice", "", "dev1", "p.pkg", 0, "", 0, {"k3"}, {"k2", "k3"}},
      {"pDeployTime", "", "", "", 0, "20240101000000", 0, {"k3"}, {"k1", "k2", "k3"}},
      {"pDeployTime", "", "", "", 0, "", HX_ERR_INVALID_ARG, {"k1", "k2", "k3"}, {"k1", "k2", "k3"}},
      {"pDevice", "", "", "", 0, "", HX_ERR_INVALID_ARG, {"k1", "k2", "k3"}, {"k1", "k2", "k3"}},
      {"pDevice", "", "devX", "", 0, "", HX_ERR_CRITERION_NOT_FOUND, {"k1", "k2", "k3"}, {"k1", "k2", "k3"}},
      {"pDeployTime",
       "",
       "",
       "",
       0,
       "20990101000000",
       HX_ERR_CRITERION_NOT_FOUND,
       {"k1", "k2", "k3"},
       {"k1", "k2", "k3"}},
  };
  for (const Case& c : cases) {
    // Seed's inserts create the tables again. Without the drop, keys left by the previous case
    // would be refused as duplicates.
    Exec("DROP TABLE IF EXISTS DeploymentStatus; DROP TABLE IF EXISTS DeploymentList;");
    Seed();
    const std::string label = c.where ? c.where : "(null)";
    EXPECT_EQ(Call(1, c.where, nullptr, c.key, c.device, c.package, c.status, 0, "", c.deployTime), c.expected)
        << label;
    std::vector<std::string> statusLeft, listLeft;
    for (const auto& r : Status()) statusLeft.push_back(r[0]);
    for (const auto& r : List()) listLeft.push_back(r[0]);
    EXPECT_EQ(statusLeft, c.statusLeft) << label;
    EXPECT_EQ(listLeft, c.listLeft) << label;
  }
}

TEST_F(DeployListTest, ACriterionMustOccurOnBothSides) {
  Seed();
  // The package occurs in the list but its path nowhere in the status table.
  Exec("UPDATE DeploymentStatus SET Package = 'elsewhere' WHERE Package LIKE '%q.pkg'");
  EXPECT_EQ(Call(1, "pPackageName", nullptr, "", "", "q.pkg"), HX_ERR_CRITERION_NOT_FOUND);
  // A key on one side only.
  Exec("INSERT INTO DeploymentList(Date_Time) VALUES('list-only')");
  EXPECT_EQ(Call(2, "pSetTime", "nUpgradeStatus", "list-only"), HX_ERR_CRITERION_NOT_FOUND);
  // A failed lookup on either side.
  Exec("DROP TABLE DeploymentStatus");
  // A view takes the table's name but has no Date_Time column, so the lookup itself fails.
  // Dropping the table alone would not do, since the export creates a table that is absent.
  Exec("CREATE VIEW DeploymentStatus AS SELECT 1 AS Other");
  EXPECT_EQ(Call(1, "pSetTime", nullptr, "k1"), HX_ERR_NO_DATA);
  // Three seeded rows plus 'list-only': none of the refused calls removed anything from the list
  // side.
  EXPECT_EQ(List().size(), 4u);
}

TEST_F(DeployListTest, UpdateSplitsAssignmentsBetweenTheSides) {
  Seed();
  // pDevice restricts the list side only; nUpgradeStatus is a list column.
  EXPECT_EQ(Call(2, "pDevice", "nUpgradeStatus", "", "dev1", "", 0, 77), 0);
  EXPECT_EQ(List(), (Rows{{"k1", "site", "77"}, {"k2", "site", "20"}, {"k3", "site", "77"}}));
  EXPECT_EQ(Status(), (Rows{{"k1", "site", "1"}, {"k2", "site", "2"}, {"k3", "site", "1"}}));
  // pSiteName is on both sides; the status side has no condition: every row.
  EXPECT_EQ(Call(2, "pDevice", "pSiteName", "", "dev2", "", 0, 0, "moved"), 0);
  EXPECT_EQ(List(), (Rows{{"k1", "site", "77"}, {"k2", "moved", "20"}, {"k3", "site", "77"}}));
  EXPECT_EQ(Status(), (Rows{{"k1", "moved", "1"}, {"k2", "moved", "2"}, {"k3", "moved", "1"}}));
  // Times are stored formatted; an empty record as "- -".
  EXPECT_EQ(Call(2, "pSetTime", "pDeployTime,pUpgradeTime", "k2", "", "", 0, 0, "", "19991231235959", ""), 0);
  EXPECT_EQ(Query("SELECT Deployment_Time FROM DeploymentStatus WHERE Date_Time = 'k2'"),
            (Rows{{"1999-12-31 23:59:59"}}));
  EXPECT_EQ(Query("SELECT Upgrade_Time FROM DeploymentList WHERE Date_Time = 'k1'"), (Rows{{"2024-02-01 00:00:00"}}));
  // The criterion is formatted before it is compared, so "20240201000000" finds the stored
  // "2024-02-01 00:00:00". Only k1 has that time, and its 77 becomes 5.
  EXPECT_EQ(Call(2, "pUpgradeTime", "nUpgradeStatus", "", "", "", 0, 5, "", "", "20240201000000"), 0);
  EXPECT_EQ(Query("SELECT Upgrade FROM DeploymentList WHERE Date_Time = 'k1'"), (Rows{{"5"}}));
  // The package name means the folder path on the status side.
  EXPECT_EQ(Call(2, "pSetTime", "pPackageName", "k3", "", "x.pkg"), 0);
  EXPECT_EQ(Query("SELECT Package FROM DeploymentStatus WHERE Date_Time = 'k3'"), (Rows{{folder_ + "x.pkg"}}));
  EXPECT_EQ(Query("SELECT PackageName FROM DeploymentList WHERE Date_Time = 'k3'"), (Rows{{"x.pkg"}}));
}

TEST_F(DeployListTest, UpdateNeedsARecognisedSetNameAfterTheCriteria) {
  Seed();
  const Rows status = Status(), list = List();
  // The criteria are judged before the set list. With the same null set list, a key that exists
  // gives HX_ERR_INVALID_ARG, but an unknown one gives HX_ERR_CRITERION_NOT_FOUND. Names must
  // match exactly, so "Device" and "nupgradeStatus" do not count.
  EXPECT_EQ(Call(2, "pSetTime", nullptr, "k1"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Call(2, "pSetTime", "", "k1"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Call(2, "pSetTime", "Device,nupgradeStatus", "k1"), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Call(2, "pSetTime", nullptr, "missing"), HX_ERR_CRITERION_NOT_FOUND);
  EXPECT_EQ(Call(2, "pSetTime", nullptr, ""), HX_ERR_INVALID_ARG);
  EXPECT_EQ(Status(), status);
  EXPECT_EQ(List(), list);
}

TEST_F(DeployListTest, CallerTextIsMatchedLiterally) {
  const char* key = "k'; DELETE FROM DeploymentList; --";
  ASSERT_EQ(Insert(key, "d\"; DROP TABLE PackageList"), 0);
  ASSERT_EQ(Insert("k2", "dev"), 0);
  // The device restricts the list side only, so the record's status row stays and Status still has
  // two rows.
  EXPECT_EQ(Call(1, "pDevice", nullptr, "", "d\"; DROP TABLE PackageList"), 0);
  EXPECT_EQ(List(), (Rows{{"k2", "site", "4"}}));
  EXPECT_EQ(Status().size(), 2u);
  EXPECT_EQ(Query("SELECT count(*) FROM PackageList"), (Rows{{"2"}}));
}

class DeployAbortTest : public DbTest {
 protected:
  Rows Rows_() { return Query("SELECT * FROM DeploymentAbort ORDER BY 1"); }
};

TEST_F(DeployAbortTest, InsertDeleteAndUpdate) {
  EXPECT_EQ(HX_DBSetDeployAbort("t1", "n1", "s1", 0, nullptr, nullptr), 0);
  EXPECT_EQ(HX_DBSetDeployAbort("t2", "n2", "s1", 0, nullptr, nullptr), 0);
  EXPECT_EQ(HX_DBSetDeployAbort("t1", "x", "y", 0, nullptr, nullptr), HX_ERR_KEY_EXISTS);
  // The empty t is paired with a filled name and "t3" with an empty name, so each pass leaves
  // exactly one required argument empty.
  for (const char* t : {"", "t3"}) {
    EXPECT_EQ(HX_DBSetDeployAbort(t, *t ? "" : "n", "s", 0, nullptr, nullptr), HX_ERR_INVALID_ARG);
  }
  EXPECT_EQ(HX_DBSetDeployAbort("t3", "n", "", 0, nullptr, nullptr), HX_ERR_INVALID_ARG);
  // An unknown action gives HX_ERR_NO_DATA here, whereas HX_DBSetDeployList returns 0 for one.
  EXPECT_EQ(HX_DBSetDeployAbort("t1", "n1", "s1", 3, nullptr, nullptr), HX_ERR_NO_DATA);
  EXPECT_EQ(Rows_(), (Rows{{"t1", "n1", "s1"}, {"t2", "n2", "s1"}}));

  EXPECT_EQ(HX_DBSetDeployAbort("", "", "s1", 2, "pSiteName", nullptr), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_DBSetDeployAbort("", "", "s9", 2, "pSiteName", "pSiteName"), HX_ERR_CRITERION_NOT_FOUND);
  EXPECT_EQ(HX_DBSetDeployAbort("t2", "", "s2", 2, "pSetTime", "pSiteName"), 0);
  EXPECT_EQ(Rows_(), (Rows{{"t1", "n1", "s1"}, {"t2", "n2", "s2"}}));
  EXPECT_EQ(HX_DBSetDeployAbort("", "", "s1", 1, "pSiteName", nullptr), 0);
  EXPECT_EQ(Rows_(), (Rows{{"t2", "n2", "s2"}}));
  // With no criterion every remaining row goes, and the empty arguments do not matter because no
  // list names them.
  EXPECT_EQ(HX_DBSetDeployAbort("", "", "", 1, nullptr, nullptr), 0);
  EXPECT_EQ(Rows_(), Rows{});
}

}  // namespace
