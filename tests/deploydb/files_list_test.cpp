// The connection wrapper, the value lookup, list reading and the shared
// insert / delete / update scheme, shown through the files list export.
#include <chrono>
#include <set>
#include <thread>

#include "db_fixture.h"
#include "deploydb/deploy_tables.h"
#include "hexlane/hexlane.h"

namespace {

using hx::theApp;

using hxtest::DbTest;
using hxtest::Rows;

// Drives HX_DBSetFilesList through its insert, delete and update actions and reads the rows back
// over a separate SQLite connection, then tests the shared connection, the value lookups and the
// text helpers directly. Seed gives the delete and update tests three rows whose columns overlap,
// and Names reduces the table to the names left. Threads share the one connection of theApp(), so
// each use is framed by Open and Close, and the tests of a blocked connection rely on the short
// wait set by DbTest.
class FilesListTest : public DbTest {
 protected:
  int32_t Insert(const char* name, const char* src, const char* dest, int32_t ow = 0, int32_t proj = 0) {
    return HX_DBSetFilesList(name, src, dest, ow, proj, 0, nullptr, nullptr);
  }
  // a and c share a source, only a has overwrite 1 and only b is a project file, so each column
  // splits the rows differently. b needs the .prj endings because its project flag is 1.
  void Seed() {
    ASSERT_EQ(Insert("a", "/s/a.txt", "A:\\a.txt", 1, 0), 0);
    ASSERT_EQ(Insert("b", "/s/b.prj", "A:\\b.prj", 0, 1), 0);
    ASSERT_EQ(Insert("c", "/s/a.txt", "A:\\c.txt", 0, 0), 0);
  }
  // A set ignores row order but also merges equal names, so its size is not the number of rows.
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& r : Query("SELECT Name FROM FilesList")) names.insert(r[0]);
    return names;
  }
};

TEST_F(FilesListTest, EveryExportCreatesItsTablesWithTheExactStatements) {
  // Action 9 is none of insert, delete or update, so no row changes, yet the tables are still
  // created. Four calls make five tables, since HX_DBSetDeployList owns two.
  HX_DBSetFilesList("", "", "", 0, 0, 9, nullptr, nullptr);
  HX_DBSetPackageList("", "", 0, "", 0, "", 0, "", 0, "", 9, nullptr, nullptr);
  HX_DBSetDeployList("", "", "", "", "", "", 0, "", 0, 9, nullptr, nullptr);
  HX_DBSetDeployAbort("", "", "", 9, nullptr, nullptr);
  // sqlite_master keeps the column definitions as they were written, so even a changed blank or
  // type name makes the comparison fail.
  const Rows rows = Query("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  const Rows expected = {{"DeploymentAbort", "CREATE TABLE DeploymentAbort(Date_Time TEXT,Name TEXT,SiteName TEXT)"},
                         {"DeploymentList",
                          "CREATE TABLE DeploymentList(Date_Time TEXT,Name TEXT,SiteName TEXT,Device TEXT,"
                          "PackageName TEXT,Upgrade_Time TEXT,Upgrade NUMERIC)"},
                         {"DeploymentStatus",
                          "CREATE TABLE DeploymentStatus(Date_Time TEXT,Name TEXT,Package TEXT,SiteName TEXT,"
                          "Deployment_Time TEXT,Status NUMERIC)"},
                         {"FilesList",
                          "CREATE TABLE FilesList(Name TEXT,File TEXT,Location TEXT,Overwrite NUMERIC,Project "
                          "NUMERIC)"},
                         {"PackageList",
                          "CREATE TABLE PackageList(Deployment TEXT,PackageName TEXT,PackagePath TEXT,Mode "
                          "NUMERIC,ProjectPath TEXT,FW NUMERIC,FWPath TEXT,Program NUMERIC,ProgramPath "
                          "TEXT,FileList NUMERIC,FileListName TEXT)"}};
  EXPECT_EQ(rows, expected);
}

TEST_F(FilesListTest, InsertStoresTheRowAndRefusesTheSameNameAgain) {
  ASSERT_EQ(Insert("a", "/s/a.txt", "A:\\a.txt", 1, 0), 0);
  EXPECT_EQ(Insert("a", "/other", "B:\\x", 0, 0), HX_ERR_KEY_EXISTS);
  // The values are those of the first insert, so the refused one overwrote nothing. typeof shows
  // that the flag is stored as a number, not as text.
  EXPECT_EQ(Query("SELECT Name, File, Location, Overwrite, Project, typeof(Overwrite) FROM "
                  "FilesList"),
            (Rows{{"a", "/s/a.txt", "A:\\a.txt", "1", "0", "integer"}}));
}

TEST_F(FilesListTest, ArgumentRulesComeBeforeTheAction) {
  // For project 1 both paths must end in .prj, all lower or all upper case, though each may choose
  // its own. Project 2 is not held to this rule.
  struct Case {
    const char* src;
    const char* dest;
    int32_t project;
    int32_t action;
    int32_t expected;
  } cases[] = {
      {"/s/p.prj", "A:\\p.PRJ", 1, 0, 0},
      {"/s/p.Prj", "A:\\p.prj", 1, 0, HX_ERR_INVALID_ARG},  // mixed case fails
      {"/s/p.prj", "A:\\p.pRJ", 1, 0, HX_ERR_INVALID_ARG},
      {"prj", "A:\\p.prj", 1, 0, HX_ERR_INVALID_ARG},  // shorter than four
      {"/s/p.prj", "", 1, 0, HX_ERR_INVALID_ARG},      // passes the rule, insert needs dest
      {"/s/p.txt", "A:\\p.Prj", 0, 0, 0},              // no rule for ordinary files
      {"/s/p.txt", "A:\\p", 2, 0, 0},
      {"/s/p.txt", "A:\\p", 1, 3, HX_ERR_INVALID_ARG},  // rule before the action check
      {"/s/p.txt", "A:\\p", 0, 3, HX_ERR_NO_DATA},
      {"/s/p.txt", "A:\\p", 0, -1, HX_ERR_NO_DATA},
      {"", "A:\\p", 0, 0, HX_ERR_INVALID_ARG},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each case, n0 to n10, keeps an earlier insert from causing
    // HX_ERR_KEY_EXISTS and lets the query below look for this case's row alone.
    const std::string name = std::string("n").append(std::to_string(n++));
    EXPECT_EQ(HX_DBSetFilesList(name.c_str(), c.src, c.dest, 0, c.project, c.action, nullptr, nullptr), c.expected)
        << c.src << " " << c.dest << " project " << c.project << " action " << c.action;
    EXPECT_EQ(Query("SELECT 1 FROM FilesList WHERE Name = '" + name + "'").size(), c.expected == 0 ? 1u : 0u);
  }
  EXPECT_EQ(HX_DBSetFilesList("", "/s", "A:\\", 0, 0, 0, nullptr, nullptr), HX_ERR_INVALID_ARG);
}

TEST_F(FilesListTest, DeleteSelectsRowsByTheWhereList) {
  // Criteria are joined with AND: "nOverwrite,nProject" with 0 and 0 fits only c, because a has
  // overwrite 1 and b has project 1. Zero is a valid number to match, but a named text criterion
  // with an empty value is refused, as with pDest, which the loop passes empty. Unrecognised names
  // are dropped, so a list made only of them deletes every row.
  struct Case {
    const char* where;
    const char* name;
    const char* src;
    int32_t project;
    int32_t expected;
    std::set<std::string> left;
  } cases[] = {
      {"pName", "a", "", 0, 0, {"b", "c"}},
      {"pName,pSource", "c", "/s/a.txt", 0, 0, {"a", "b"}},
      {"pSource", "", "/s/a.txt", 0, 0, {"b"}},
      {"pName,", "a", "", 0, 0, {"b", "c"}},             // empty last piece skipped
      {"pSource, pName", "a", "/s/a.txt", 0, 0, {"b"}},  // " pName" is not a name
      {"pName,pName", "a", "", 0, 0, {"b", "c"}},
      {"nProject", "", "", 1, 0, {"a", "c"}},
      {"nOverwrite,nProject", "", "", 0, 0, {"a", "b"}},  // nOverwrite 0 and nProject 0
      {nullptr, "a", "", 0, 0, {}},
      {"", "a", "", 0, 0, {}},
      {"PNAME,name,pname ", "a", "", 0, 0, {}},  // no recognised name: every row
      {"pName", "zz", "", 0, HX_ERR_CRITERION_NOT_FOUND, {"a", "b", "c"}},
      {"pName", "A", "", 0, HX_ERR_CRITERION_NOT_FOUND, {"a", "b", "c"}},
      {"pName,pDest", "a", "", 0, HX_ERR_INVALID_ARG, {"a", "b", "c"}},
      {"nProject,pName", "", "", 0, HX_ERR_INVALID_ARG, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // Starts each case from the same three rows; leftovers would make Seed fail on duplicate
    // names.
    Exec("DROP TABLE IF EXISTS FilesList");
    Seed();
    EXPECT_EQ(HX_DBSetFilesList(c.name, c.src, "", 0, c.project, 1, c.where, nullptr), c.expected)
        << (c.where ? c.where : "(null)");
    EXPECT_EQ(Names(), c.left) << (c.where ? c.where : "(null)");
  }
}

TEST_F(FilesListTest, UpdateSetsTheNamedColumnsOfTheSelectedRows) {
  Seed();
  // "/new" and 7 are passed but not named in the set list, so File and Overwrite keep their
  // values.
  EXPECT_EQ(HX_DBSetFilesList("a", "/new", "N:\\new", 7, 0, 2, "pName", "pDest"), 0);
  EXPECT_EQ(Query("SELECT Name, File, Location, Overwrite FROM FilesList ORDER BY Name"),
            (Rows{{"a", "/s/a.txt", "N:\\new", "1"},
                  {"b", "/s/b.prj", "A:\\b.prj", "0"},
                  {"c", "/s/a.txt", "A:\\c.txt", "0"}}));
  // No condition: every row; assignments in list order, a name twice is fine.
  EXPECT_EQ(HX_DBSetFilesList("", "", "", 5, 0, 2, nullptr, "nOverwrite,nOverwrite,bogus"), 0);
  EXPECT_EQ(Query("SELECT DISTINCT Overwrite FROM FilesList"), (Rows{{"5"}}));
  // An update may give several rows the same name.
  EXPECT_EQ(HX_DBSetFilesList("same", "/s/a.txt", "", 0, 0, 2, "pSource", "pName"), 0);
  EXPECT_EQ(Names(), (std::set<std::string>{"b", "same"}));
}

TEST_F(FilesListTest, UpdateWithoutKnownSetNamesFailsAfterTheCriteria) {
  Seed();
  const Rows before = Query("SELECT * FROM FilesList");
  EXPECT_EQ(HX_DBSetFilesList("a", "", "", 0, 0, 2, "pName", nullptr), HX_ERR_INVALID_ARG);
  EXPECT_EQ(HX_DBSetFilesList("a", "", "", 0, 0, 2, "pName", ""), HX_ERR_INVALID_ARG);
  // Each piece misses pName in its own way: no prefix, wrong case, a leading blank. One recognised
  // name among them would be enough for the update to run.
  EXPECT_EQ(HX_DBSetFilesList("a", "", "", 0, 0, 2, nullptr, "Name,pname, pName"), HX_ERR_INVALID_ARG);
  // The set list is null here too, but the unmatched criterion is reported first.
  EXPECT_EQ(HX_DBSetFilesList("zz", "", "", 0, 0, 2, "pName", nullptr), HX_ERR_CRITERION_NOT_FOUND);
  EXPECT_EQ(Query("SELECT * FROM FilesList"), before);
}

TEST_F(FilesListTest, CallerTextIsStoredAndMatchedLiterally) {
  // These texts would change a statement or match too much if pasted into SQL or used as a
  // pattern: quotes that end a literal, the LIKE wildcards % and _, and a parameter mark.
  const char* tricky[] = {"x'); DROP TABLE FilesList;--",
                          "a\"b;c",
                          "' OR '1'='1",
                          "%",
                          "_",
                          "?1",
                          "Robert'); DELETE FROM FilesList WHERE ('1'='1"};
  for (const char* t : tricky) ASSERT_EQ(Insert(t, t, t), 0) << t;
  ASSERT_EQ(Insert("plain", "/p", "P"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM FilesList"), (Rows{{"8"}}));
  std::set<std::string> expected{"plain|/p|P"};
  for (const char* t : tricky) expected.insert(std::string(t) + "|" + t + "|" + t);
  std::set<std::string> stored;
  for (const auto& r : Query("SELECT Name, File, Location FROM FilesList"))
    stored.insert(r[0] + "|" + r[1] + "|" + r[2]);
  EXPECT_EQ(stored, expected);
  // Exactly one row may go. Read as SQL the text would be true for every row, and % as a pattern
  // would match them all, but the count falls only from 8 to 6 over the two deletes.
  EXPECT_EQ(HX_DBSetFilesList("' OR '1'='1", "", "", 0, 0, 1, "pName", nullptr), 0);
  EXPECT_EQ(HX_DBSetFilesList("%", "", "", 0, 0, 1, "pName", nullptr), 0);
  EXPECT_EQ(HX_DBSetFilesList("x'); DROP TABLE FilesList;--", "", "new;'", 0, 0, 2, "pName", "pDest"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM FilesList"), (Rows{{"6"}}));
  EXPECT_EQ(Query("SELECT Location FROM FilesList WHERE Name LIKE 'x''); DROP%'"), (Rows{{"new;'"}}));
  EXPECT_EQ(HX_DBSetFilesList("?", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_CRITERION_NOT_FOUND);
}

// Both readings of a column give the same answer on values whose text form,
// case, blanks or storage class differ.
TEST_F(FilesListTest, ValueLookupMatchesTheExactTextOfEveryCell) {
  // The NUMERIC column turns '007' into the integer 7, so "7" is found and "007" is not, while
  // 'text' stays text. The blob x'6869' holds the bytes of "hi". A NULL does not equal the empty
  // string: "" is found in t, which has an empty cell, but not in b.
  Exec(
      "CREATE TABLE T(t TEXT, n NUMERIC, b BLOB);"
      "INSERT INTO T VALUES('Abc', 12, 'raw');"
      "INSERT INTO T VALUES(' x', 1.5, x'6869');"
      "INSERT INTO T VALUES('', '007', NULL);"
      "INSERT INTO T VALUES(NULL, 'text', 3);");
  // The lookups return 1 for found, 2 for not found and 0 when the query could not run.
  struct Case {
    const char* column;
    const char* value;
    int32_t expected;
  } cases[] = {
      {"t", "Abc", 1},  {"t", "abc", 2},  {"t", "Abc ", 2}, {"t", "x", 2},   {"t", " x", 1},  {"t", "", 1},
      {"n", "12", 1},   {"n", "12.0", 2}, {"n", "1.5", 1},  {"n", "7", 1},   {"n", "007", 2}, {"n", "text", 1},
      {"n", "TEXT", 2}, {"b", "hi", 1},   {"b", "3", 1},    {"b", "raw", 1}, {"b", "", 2},
  };
  auto& db = theApp().Database();
  // The lookups use the connection that is already held and do not open one themselves, so they
  // have to run between Open and Close.
  ASSERT_EQ(db.Open(), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(hx::deploydb::ValueExists(db, "T", c.column, c.value), c.expected) << c.column << " '" << c.value << "'";
    EXPECT_EQ(hx::deploydb::ValueExistsScan(db, "T", c.column, c.value), c.expected)
        << c.column << " '" << c.value << "'";
  }
  EXPECT_EQ(hx::deploydb::ValueExists(db, "Missing", "t", "x"), 0);
  EXPECT_EQ(hx::deploydb::ValueExistsScan(db, "Missing", "t", "x"), 0);
  db.Close();
  EXPECT_EQ(theApp().Database().m_bOpen, 0);
  EXPECT_EQ(hx::deploydb::ValueExists(db, "T", "t", "Abc"), 0) << "no connection is held";
}

TEST_F(FilesListTest, ADatabaseLockedByAnotherConnectionGivesNoDataAndStaysUnchanged) {
  Seed();
  sqlite3* holder = nullptr;
  ASSERT_EQ(Db().open(DbPath().c_str(), &holder), SQLITE_OK);
  // An exclusive transaction keeps the library's connection from reading as well as writing until
  // it ends.
  ASSERT_EQ(Db().exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  // The raw bytes are compared because a query would meet the same lock.
  const std::string before = ReadFile(DbPath());
  EXPECT_EQ(Insert("d", "/s/d", "D"), HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetFilesList("a", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetFilesList("", "", "", 0, 0, 1, nullptr, nullptr), HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetDeployAbort("t", "n", "s", 0, nullptr, nullptr), HX_ERR_NO_DATA);
  EXPECT_EQ(ReadFile(DbPath()), before);
  // The lock must be released before Names can read the table. The insert refused above then
  // succeeds, so the lock was its only obstacle.
  Db().exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
  Db().close(holder);
  EXPECT_EQ(Names(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Insert("d", "/s/d", "D"), 0);
}

TEST_F(FilesListTest, AMissingFolderGivesNoData) {
  // SQLite creates a missing database file but not a missing folder, so the open fails. TearDown
  // puts the path back.
  theApp().Database().m_strPath = folder_ + "absent/Haldimar.db";
  EXPECT_EQ(Insert("a", "/s", "D"), HX_ERR_NO_DATA);
  EXPECT_EQ(HX_DBSetFilesList("a", "", "", 0, 0, 1, "pName", nullptr), HX_ERR_NO_DATA);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "absent"));
}

// Another thread holding the connection makes a call wait for it: a short
// hold is waited out, a hold longer than the whole wait gives 2801.
TEST_F(FilesListTest, ACallWaitsForTheConnectionHeldByAnotherThread) {
  auto& db = theApp().Database();
  // The fixture allows 5 pauses of 10 ms, about 50 ms in all: a hold of 25 ms fits within that,
  // one of 400 ms is far beyond it.
  for (const int holdMs : {25, 400}) {
    // Insert may start only once the other thread has the connection; otherwise it could get in
    // first and would not have to wait.
    std::atomic<bool> held{false};
    std::thread holder([&] {
      EXPECT_EQ(db.Open(), 0);
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      db.Close();
    });
    while (!held) std::this_thread::yield();
    const std::string name = std::string("h").append(std::to_string(holdMs));
    const int32_t rc = Insert(name.c_str(), "/s", "D");
    holder.join();
    if (holdMs < 50) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Names().count(name), 1u);
    } else {
      EXPECT_EQ(rc, HX_ERR_NO_DATA);
      EXPECT_EQ(Names().count(name), 0u);
    }
  }
}

TEST_F(FilesListTest, OpenLetsOneHolderInAtATime) {
  // 100000 pauses of 1 ms allow about 100 seconds, so none of the 90 opens should fail just for
  // waiting its turn.
  CDeployDatabase::s_nWaitMs = 1;
  CDeployDatabase::s_nWaitTries = 100000;
  auto& db = theApp().Database();
  std::atomic<int> inside{0}, most{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (db.Open() != 0) {
          ++failures;
          continue;
        }
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another thread has already stored a higher value. A failed
        // exchange reloads seen, so the condition is tested again with the current maximum.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        EXPECT_EQ(db.Execute("SELECT 1;"), 0);
        // The count must drop before Close. The next holder could otherwise enter first and raise
        // it to 2 although the connection was never shared.
        --inside;
        db.Close();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(db.Execute("SELECT 1;"), 1) << "no connection is left open";
}

TEST(DeployDbHelpers, ListsAndTimeRecords) {
  using hx::deploydb::SplitList;
  // Null gives no pieces, but an empty string gives one empty piece. Blanks and empty pieces are
  // kept, which is why " pName" is not recognised as a name in the where and set lists.
  EXPECT_TRUE(SplitList(nullptr).empty());
  EXPECT_EQ(SplitList(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(SplitList("a,,b, c,"), (std::vector<std::string_view>{"a", "", "b", " c", ""}));
  using hx::deploydb::FormatTimeRecord;
  EXPECT_EQ(FormatTimeRecord("20240131235958"), "2024-01-31 23:59:58");
  // Only the first 14 characters count, and they are cut by position without a check for digits,
  // as the letters in the next case show.
  EXPECT_EQ(FormatTimeRecord("20240131235958XYZ"), "2024-01-31 23:59:58");
  EXPECT_EQ(FormatTimeRecord("abcdefghijklmn"), "abcd-ef-gh ij:kl:mn");
  EXPECT_EQ(FormatTimeRecord(""), "- -");
  EXPECT_EQ(FormatTimeRecord("202401"), "2024-01");
}

}  // namespace
