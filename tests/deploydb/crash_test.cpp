// A process killed in the middle of a call's change leaves the rows as they
// were before the call: the change is one transaction, which the journal left
// behind rolls back at the next use of the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db_fixture.h"
#include "hexlane/hexlane.h"

namespace {

using hxtest::DbTest;
using hxtest::Rows;

using DbCrashTest = DbTest;
using hx::theApp;

TEST_F(DbCrashTest, AProcessKilledInTheMiddleOfAChangeLeavesTheOldRows) {
  // The table and its indexes as the library makes them, then many rows.
  ASSERT_EQ(HX_DBSetFilesList("entry-0", "/s/file-0", "A:\\old", 0, 0, 0, nullptr, nullptr), 0);
  Exec(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
      "INSERT INTO FilesList SELECT 'entry-' || i, '/s/file-' || i, 'A:\\old', 0, 0 FROM n;"
      "COMMIT;");
  const std::string summary = "SELECT count(*), count(DISTINCT Location), min(Location) FROM FilesList";
  const Rows before = Query(summary);
  ASSERT_EQ(before, (Rows{{"200000", "1", "A:\\old"}}));

  // The child must not share the parent's connection.
  theApp().Database().Disconnect();
  const std::string journal = DbPath() + "-journal";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // One call that changes every row.
    HX_DBSetFilesList("", "", "B:\\new", 0, 0, 2, nullptr, "pDest");
    _exit(0);
  }
  // Killed once the journal holds more pages than SQLite's cache (2 MB), so
  // that changed pages have reached the database file itself.
  bool started = false;
  for (int i = 0; i < 600000 && !started; ++i) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(journal, ec);
    started = !ec && size >= (4u << 20);
    if (!started) ::usleep(100);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << "the change never got far";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the call ended before the child was killed";
  ASSERT_TRUE(std::filesystem::exists(journal)) << "the change was not under way";

  EXPECT_EQ(Query(summary), before);
  EXPECT_EQ(Query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_FALSE(std::filesystem::exists(journal));
  // And the library goes on with the file.
  EXPECT_EQ(HX_DBSetFilesList("entry-7", "", "C:\\after", 0, 0, 2, "pName", "pDest"), 0);
  EXPECT_EQ(Query("SELECT Location FROM FilesList WHERE Name = 'entry-7'"), (Rows{{"C:\\after"}}));
}

}  // namespace
