// The tool's local-file and database commands, run as a user runs them.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the command-line tool as a separate process and checks what a user would see: the exit
// status, the printed text and the files left behind. Each test gets a fresh folder from the
// fixture, puts its input files there and calls Tool, which changes into that folder first, so
// that commands can use bare file names. In the database test the order counts: the file list goes
// in before the package that names it, and the SQLite file is opened only after the commands that
// fill it have ended.
struct ToolResult {
  int status;
  std::string out;
};

// Runs the tool through the shell with HEXLANE_INSTALL_DIR set; stdout and stderr together.
ToolResult Tool(const fs::path& dir, const std::string& args) {
  // The paths stand in single quotes so that the shell keeps them whole. args goes in as it is, so
  // a test must quote its own special characters: an unquoted ; would end the command there.
  const std::string cmd = "cd '" + dir.string() + "' && HEXLANE_INSTALL_DIR='" + (dir / "inst").string() + "/' '" +
                          HEXLANE_CLI_PATH + "' " + args + " 2>&1";
  // If popen fails, the caller gets -1, which no exit status (0 to 255) can equal.
  ToolResult r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the shell and gives a wait status, not an exit status, so it has to be
  // decoded. A shell ended by a signal counts as -1.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Gives the bytes unchanged, CR LF included. A file that cannot be opened reads as an empty
// string, so a test that must tell missing from empty asks fs::exists.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id keep tests that run at the same time in separate folders.
    // A process id can come round again, so leftovers are removed before the folder is made.
    dir = fs::temp_directory_path() /
          ("hx-clitools-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "inst");
  }
  void TearDown() override { fs::remove_all(dir); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  fs::path dir;
};

TEST_F(CliTools, EncryptScramblesAndConvertTakesReadableOptions) {
  // The second field has six bytes, more than the width of 4 used below, and the last record has
  // no line end.
  Write("data.txt", std::string("a;bbbbbb\r\nx;y\r\ntail"));
  ToolResult r = Tool(dir, "encrypt data.txt data.enc");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(dir / "data.enc").size(), Read(dir / "data.txt").size());
  EXPECT_NE(Read(dir / "data.enc"), Read(dir / "data.txt"));

  // Short fields are padded with spaces and long ones cut: "a" becomes "a  ", "bbbbbb" becomes
  // "bbbb". The unended "tail" does not reach the target.
  r = Tool(dir, "convert data.txt fixed.txt --from-sep ';' --fields 2 --to-widths 3,4");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(dir / "fixed.txt"), "a  bbbb\r\nx  y   \r\n");
  // On the way back the padding goes, so "x  y   " becomes x, a tab and y. The two bytes cut from
  // the first record stay lost.
  r = Tool(dir, "--json convert fixed.txt back.txt --from-widths 3,4 --fields 2 --to-sep tab");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(dir / "back.txt"), "a\tbbbb\r\nx\ty\r\n");
  EXPECT_NE(r.out.find("\"target\":\"back.txt\""), std::string::npos) << r.out;

  // Neither --to-sep nor --to-widths is given, so the target has no format. The command must fail
  // before it creates the file.
  r = Tool(dir, "convert data.txt none.txt --from-sep ';' --fields 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2807"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

TEST_F(CliTools, ConvertRefusesRecordsThatDoNotEndWithCrLf) {
  struct Case {
    const char* content;
    const char* says;
  } cases[] = {{"a;b\nc;d\n", "its lines end with LF only"}, {"a;b", "it has no line end"}};
  for (const Case& c : cases) {
    Write("lf.txt", c.content);
    // Written anew for each case, so that the check below starts from known content even if an
    // earlier case had replaced it.
    Write("old.txt", "kept\r\n");
    const ToolResult r = Tool(dir, "convert lf.txt old.txt --from-sep ';' --fields 2 --to-sep ,");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("error: lf.txt: the records must end with CR LF (" + std::string(c.says) + ")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Read(dir / "old.txt"), "kept\r\n") << "the target is left alone";
  }
  // An empty source is an empty data file, and one CR LF is enough.
  for (const char* content : {"", "a;b\r\nc;d\n"}) {
    // In "a;b\r\nc;d\n" only the first record ends with CR LF, and the file is still taken.
    Write("ok.txt", content);
    const ToolResult r = Tool(dir, "convert ok.txt out.txt --from-sep ';' --fields 2 --to-sep ,");
    EXPECT_EQ(r.status, 0) << content << r.out;
  }
}

TEST_F(CliTools, NumbersOutOfRangeAreSaidInWords) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"inbox --count 0", "--count: 0 is too small; give a whole number from 1 up"},
      {"inbox --count many", "--count: many is not a whole number; give a whole number from 1 up"},
      {"--com 300 info", "--com: 300 is too large; give a whole number from 1 to 256"},
      {"push a.dat --option 256", "--option: 256 is too large; give a whole number from 0 to 255"},
      {"--usb -1 info", "--usb: -1 is too small; give a whole number from 0 up"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Tool(dir, c.args);
    // Status 2 marks a command line that cannot be used; a command that was understood but failed
    // gives 1, as in the tests above.
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    // Keeps the answer to about one sentence: a long help text printed along with it would go over
    // the limit.
    EXPECT_LT(r.out.size(), 300u) << c.args << ": " << r.out;
  }
}

TEST_F(CliTools, DatabaseCommandsWriteTheTablesAndPackagesDecryptToTheirRecords) {
  // The lengths come back in the package's record headers: "FIRMWARE!" has 9 bytes and
  // "0123456789" has 10.
  Write("fw.bin", "FIRMWARE!");
  Write("item.dat", "0123456789");
  ToolResult r = Tool(
      dir, "db files --name L1 --source '" + (dir / "item.dat").string() + "' --dest 'A:\\item.dat' --overwrite 1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Tool(dir, "db package --deploy D1 --package P1.pkg --fw 1 --fw-path '" + (dir / "fw.bin").string() +
                    "' --file-list 1 --file-list-name L1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The package was named without a folder when it was made, and it is found in the install
  // folder.
  r = Tool(dir, "--json package-decrypt inst/P1.pkg");
  ASSERT_EQ(r.status, 0) << r.out;
  // The four backslashes in the second literal are two in the JSON text, which stand for the
  // single one in A:\item.dat.
  EXPECT_NE(r.out.find("{\"type\":17,\"header\":\"fw.bin,9,\",\"length\":9}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"type\":19,\"header\":\"A:\\\\item.dat,10,\",\"length\":10,\"overwrite\":\"1\"}"),
            std::string::npos)
      << r.out;

  r = Tool(dir,
           "db deploy --time T1 --deploy D1 --package P1.pkg --site S1 --device HT-7 --deploy-time 20261222163000");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Tool(dir, "db deploy --action update --where device --device HT-7 --set upgrade-status --upgrade-status 4");
  ASSERT_EQ(r.status, 0) << r.out;
  // No list of this name was added, and the delete reports a failure rather than passing in
  // silence.
  r = Tool(dir, "db files --action delete --where pName --name 'NO;ONE'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2851"), std::string::npos) << r.out;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "inst" / "Haldimar.db").string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Device, Upgrade, Upgrade_Time FROM DeploymentList", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The text belongs to the statement and is gone after sqlite3_finalize, so it is compared before
  // that.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "HT-7");
  EXPECT_EQ(sqlite3_column_int(st, 1), 4);
  // No command above gave an upgrade time, so the column holds its placeholder even though the
  // status was updated to 4.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "- -");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // A firmware file the library cannot read is left out of the package, and the tool says so.
  r = Tool(dir, "db package --deploy D2 --package P2.pkg --fw 1 --fw-path '" + (dir / "gone.bin").string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("note: the package carries no firmware record: " + (dir / "gone.bin").string() +
                       ": No such file or directory"),
            std::string::npos)
      << r.out;

  r = Tool(dir, "package-decrypt fw.bin");
  EXPECT_EQ(r.status, 1) << "not a package";
}

}  // namespace
