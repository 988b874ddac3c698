// Package list rows and package files. The files are decrypted here with an
// RC4 and MD5 of the test's own, so the cipher under test is checked against
// the bytes the terminals will see.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "db_fixture.h"
#include "deploydb/package_builder.h"
#include "hexlane/hexlane.h"
#include "support/pipe_rescue.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using hx::theApp;

using hxtest::DbTest;
using hxtest::Rows;

// MD5 (RFC 1321), straightforward.
std::string Md5(const std::string& message) {
  // Both tables are read by the step number i, while the word of the block is picked apart from
  // them by g. Reordering either table changes every digest.
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
  std::string m = message;
  // The length is that of the message alone, so it is taken from message and not from m, which is
  // about to grow.
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  // Padding brings the size to 56 above a multiple of 64, which leaves room for the 8 length
  // bytes. 100 bytes become 101, then 120, then 128, which is two blocks; an empty message still
  // makes one.
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  // The length goes in low byte first: 100 bytes are 800 bits, 0x320, written as 20 03 and six
  // zero bytes.
  for (int i = 0; i < 8; ++i) m += static_cast<char>(bits >> (8 * i));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // The cast to uint8_t comes before the widening. Where char is signed, the padding byte 0x80
      // would otherwise become 0xffffff80 and set every higher bit of the word.
      for (int b = 0; b < 4; ++b) w[i] |= static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + b])) << (8 * b);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16)
        f = (b & c) | (~b & d), g = i;
      else if (i < 32)
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48)
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else
        f = c ^ (b | ~d), g = (7 * i) % 16;
      const uint32_t t = d;
      d = c;
      c = b;
      // The sums are meant to wrap at 32 bits, which unsigned arithmetic guarantees.
      const uint32_t x = a + f + k[i] + w[g];
      // A left rotation by r[i]. The table holds 4 to 23, so neither shift reaches 32, which would
      // be undefined.
      b = b + ((x << r[i]) | (x >> (32 - r[i])));
      a = t;
    }
    // The block's result is added to the state it started from, and the next block starts from
    // that sum, so blocks have to be taken in order.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  // Sixteen raw bytes, each word low byte first. They may include zero bytes, so the digest is
  // handled by its size and never as a C string.
  std::string digest;
  for (uint32_t v : h)
    for (int b = 0; b < 4; ++b) digest += static_cast<char>(v >> (8 * b));
  return digest;
}

// XOR with the keystream is its own inverse, so this one function encrypts and decrypts. The key
// must not be empty, since its size is a divisor below. The keystream starts afresh in each call,
// so a package has to be passed whole.
std::string Rc4(const std::string& key, const std::string& data) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    // The keystream byte is looked up after the swap; taking it before would give a different
    // stream.
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // The loop variable is unsigned so that a byte of 0x80 or more gives an index from 8 to 15 and
  // not a negative one.
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

// The other tests read packages through these helpers, so a failure here means that their results
// say nothing about the library.
TEST(PackageCipherCheck, TheTestsOwnMd5AndRc4MeetKnownValues) {
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // At 100 bytes the message takes two blocks, so this value also checks that the state is carried
  // from one block to the next.
  EXPECT_EQ(Hex(Md5(std::string(100, 'a'))), "36a92cc94a9e0fa21f625f8bfb007adf");
  EXPECT_EQ(Hex(Rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
}

// One record as read back from a package. The types met below are 16 for a project, 17 for
// firmware, 18 for a program and 19 for a file of a files list.
struct Record {
  int type;
  int overwrite;  // -1 when the record has no overwrite byte
  std::string name;
  std::string data;
  bool operator==(const Record&) const = default;
};
// Only the size of the data is printed, so a mismatch in a 200000-byte record leaves a readable
// message.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.type << ", " << r.overwrite << ", \"" << r.name << "\", " << r.data.size() << " bytes}";
}

class PackageTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    // The variable goes first, so that pass_ is the library's own phrase and not one inherited
    // from the shell.
    hxtest::UnsetEnv("HEXLANE_PACKAGE_PASSPHRASE");
    pass_ = hx::deploydb::PackagePassPhrase();
  }
  void TearDown() override {
    // Cleared here and not at the end of a test, because a failed ASSERT leaves the test early and
    // the phrase would reach the next one.
    hxtest::UnsetEnv("HEXLANE_PACKAGE_PASSPHRASE");
    DbTest::TearDown();
  }

  // Uses the phrase taken in SetUp, whatever the environment says now. A package built under an
  // override therefore does not come out readable here.
  std::string Decrypt(const std::string& name) const { return Rc4(Md5(pass_), ReadFile(File(name))); }
  // Tag and records of a decrypted package; a malformed package fails the test.
  std::vector<Record> Records(const std::string& name) const {
    const std::string plain = Decrypt(name);
    std::vector<Record> records;
    EXPECT_GE(plain.size(), 4u);
    // EXPECT_GE reports but does not stop, so a short file has to leave before the tag is read.
    if (plain.size() < 4) return records;
    // The explicit length keeps the two zero bytes of the literal. 0xe8 + 3 * 256 is 1000, low
    // byte first.
    EXPECT_EQ(plain.substr(0, 4), std::string("\xe8\x03\x00\x00", 4)) << "tag 1000";
    size_t pos = 4;
    while (pos < plain.size()) {
      Record r{static_cast<uint8_t>(plain[pos++]), -1, {}, {}};
      // Only type 19 has a byte between the type and the name. Reading it for other types would
      // eat the first letter of the name.
      if (r.type == 19) r.overwrite = static_cast<uint8_t>(plain[pos++]);
      const size_t c1 = plain.find(',', pos);
      // When the first comma is missing, c1 + 1 wraps to 0 and this search is harmless, so one
      // check afterwards covers both.
      const size_t c2 = plain.find(',', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) {
        ADD_FAILURE() << "header without two commas";
        break;
      }
      r.name = plain.substr(pos, c1 - pos);
      const size_t length = std::stoul(plain.substr(c1 + 1, c2 - c1 - 1));
      // The data is cut by its length and not by a search, so it may hold commas and zero bytes.
      // substr stops at the end of the package, which is why the size is compared next. For
      // "FW.BIN,5,hello" the name ends at the first comma, the length is 5 and pos moves just past
      // "hello".
      r.data = plain.substr(c2 + 1, length);
      EXPECT_EQ(r.data.size(), length);
      pos = c2 + 1 + length;
      records.push_back(r);
    }
    return records;
  }

  int32_t Insert(const char* deploy, const char* package, int32_t mode, const char* project, int32_t fw,
                 const char* fwPath, int32_t prog, const char* progPath, int32_t list, const char* listName) {
    return HX_DBSetPackageList(deploy, package, mode, project, fw, fwPath, prog, progPath, list, listName, 0, nullptr,
                               nullptr);
  }
  // Builds in mode 0 and derives each flag from its text: a path or list name that is empty gives
  // 0. A set flag with an empty path cannot be expressed here, so tests of that case call the
  // export directly.
  int32_t Composed(const char* deploy, const char* package, const std::string& fwPath, const std::string& progPath,
                   const char* listName = "") {
    return Insert(deploy, package, 0, "", fwPath.empty() ? 0 : 1, fwPath.c_str(), progPath.empty() ? 0 : 1,
                  progPath.c_str(), *listName ? 1 : 0, listName);
  }
  // Lists everything in the folder but the database, subfolders included, so a temporary file left
  // by a build shows up. Sorted because a directory is read in no fixed order.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "Haldimar.db") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string pass_;
};

TEST_F(PackageTest, ThePassPhraseHasItsShapeAndTheEnvironmentOverridesIt) {
  // An ASSERT, since the loop reads nine characters.
  ASSERT_EQ(pass_.size(), 9u);
  for (int i = 0; i < 9; ++i)
    EXPECT_TRUE(i < 2 ? std::isupper(static_cast<unsigned char>(pass_[i]))
                      : std::isdigit(static_cast<unsigned char>(pass_[i])));
  // SetUp has already asked for the phrase once, so this also shows that the variable is looked at
  // again for a later build.
  hxtest::SetEnv("HEXLANE_PACKAGE_PASSPHRASE", "ZX0000001");
  ASSERT_EQ(Composed("d", "p.pkg", "", ""), 0);
  EXPECT_EQ(Rc4(Md5("ZX0000001"), ReadFile(File("p.pkg"))), std::string("\xe8\x03\0\0", 4));
  EXPECT_NE(Decrypt("p.pkg"), std::string("\xe8\x03\0\0", 4));
}

TEST_F(PackageTest, AProjectPackageHoldsOneRecordNamedAfterTheProjectFile) {
  const std::string project = File("My.Project.prj");
  WriteFile(project, std::string("PRJ\0data,,\xff", 11));
  // Mode 1 puts the project alone into the package. The firmware and program flags are set too,
  // but they only reach the row, and the list name "fl" is not looked up because its flag is 0.
  ASSERT_EQ(Insert("dep", "proj.pkg", 1, project.c_str(), 1, "/fw/x.bin", 1, "/p/x.exe", 0, "fl"), 0);
  // Only the last extension is dropped, so "My.Project.prj" gives "My.Project".
  EXPECT_EQ(Records("proj.pkg"), (std::vector<Record>{{16, -1, "My.Project", std::string("PRJ\0data,,\xff", 11)}}));
  EXPECT_EQ(Query("SELECT * FROM PackageList"),
            (Rows{{"dep", "proj.pkg", folder_, "1", project, "1", "/fw/x.bin", "1", "/p/x.exe", "0", "fl"}}));
}

TEST_F(PackageTest, AComposedPackageCarriesFirmwareProgramAndFileListInOrder) {
  WriteFile(File("fw.bin"), "FIRMWARE");
  WriteFile(File("app.exe"), "PROGRAM!");
  WriteFile(File("two.dat"), "second file");
  ASSERT_EQ(HX_DBSetFilesList("fl", File("missing.dat").c_str(), "B:\\one.dat", 0, 0, 0, nullptr, nullptr), 0);
  // Two rows of the same name, by an update, the first with a missing file.
  ASSERT_EQ(HX_DBSetFilesList("fl2", File("two.dat").c_str(), "B:\\two.dat", 12, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(HX_DBSetFilesList("fl", "", "", 0, 0, 2, "pName,", "nothing"), HX_ERR_INVALID_ARG);
  // Selects the row "fl2" by its source and renames it "fl", which leaves two rows of that name.
  // An insert could not do this, as it refuses a name that exists.
  ASSERT_EQ(HX_DBSetFilesList("fl", File("two.dat").c_str(), "", 0, 0, 2, "pSource", "pName"), 0);
  ASSERT_EQ(Composed("dep", "all.pkg", File("fw.bin"), File("app.exe"), "fl"), 0);
  EXPECT_EQ(Records("all.pkg"), (std::vector<Record>{{17, -1, "fw.bin", "FIRMWARE"},
                                                     {18, -1, "D:\\program\\app.exe", "PROGRAM!"},
                                                     {19, '1', "B:\\two.dat", "second file"}}));
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"all.pkg", "app.exe", "fw.bin", "two.dat"}));
}

TEST_F(PackageTest, SourcesThatCannotBeOpenedAreLeftOut) {
  WriteFile(File("app.exe"), "P");
  ASSERT_EQ(Composed("d1", "prog.pkg", File("gone.bin"), File("app.exe")), 0);
  EXPECT_EQ(Records("prog.pkg"), (std::vector<Record>{{18, -1, "D:\\program\\app.exe", "P"}}));
  // A folder is no source file either.
  std::filesystem::create_directory(File("dir.bin"));
  // With every source left out the build still succeeds, and the package is the tag alone.
  ASSERT_EQ(Composed("d2", "none.pkg", File("dir.bin"), File("gone.exe")), 0);
  EXPECT_EQ(Records("none.pkg"), std::vector<Record>{});
  ASSERT_EQ(Composed("d3", "empty.pkg", "", ""), 0);
  EXPECT_EQ(ReadFile(File("empty.pkg")).size(), 4u);
  EXPECT_EQ(Decrypt("empty.pkg"), std::string("\xe8\x03\0\0", 4));
}

#ifndef _WIN32
// A pipe or a device is left out as a folder is: no build waits for a pipe's
// writer or reads a device that never ends.
TEST_F(PackageTest, PipesAndDevicesAreLeftOutWithoutWaiting) {
  const std::string pipe = File("fw.bin");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  WriteFile(File("app.exe"), "P");
  // Opening a pipe for reading normally waits until a writer comes, so a build that simply opened
  // its sources would hang here.
  EXPECT_EQ(hxtest::CallWithoutWriter(pipe, [&] { return Composed("d1", "p.pkg", pipe, File("app.exe")); }), 0);
  EXPECT_EQ(Records("p.pkg"), (std::vector<Record>{{18, -1, "D:\\program\\app.exe", "P"}}));
  ASSERT_EQ(Composed("d2", "n.pkg", "/dev/null", ""), 0);
  EXPECT_EQ(Records("n.pkg"), std::vector<Record>{});
  const std::string project = File("x.prj");
  ASSERT_EQ(::mkfifo(project.c_str(), 0600), 0);
  // A firmware pipe is skipped, but the project is all that a mode 1 package holds, so the build
  // fails instead of giving an empty package.
  EXPECT_EQ(hxtest::CallWithoutWriter(project,
                                      [&] { return Insert("d3", "x.pkg", 1, project.c_str(), 0, "", 0, "", 0, ""); }),
            HX_PACKAGE_NOT_BUILT);
}
#endif

TEST_F(PackageTest, AFailedBuildKeepsTheRowAndLeavesNoFile) {
  WriteFile(File("fw.bin"), "F");
  WriteFile(File("noext"), "P");
  struct Case {
    int32_t mode;
    std::string project;
    int32_t fw;
    std::string fwPath;
    int32_t prog;
    std::string progPath;
    int32_t list;
    std::string listName;
  } cases[] = {
      {0, "", 0, "", 1, File("noext"), 0, ""},       // program path without a dot
      {0, "", 0, "", 1, "", 0, ""},                  // program flag, empty path
      {0, "", 1, "", 0, "", 0, ""},                  // firmware flag, empty path
      {1, File("absent.prj"), 0, "", 0, "", 0, ""},  // project file missing
      {1, "noslash.prj", 0, "", 0, "", 0, ""},       // project path without a folder
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own deployment, "d0" to "d4", because a repeated one would be refused as
    // an existing key before any build.
    const std::string deploy = std::string("d").append(std::to_string(n++));
    EXPECT_EQ(HX_DBSetPackageList(deploy.c_str(), "bad.pkg", c.mode, c.project.c_str(), c.fw, c.fwPath.c_str(), c.prog,
                                  c.progPath.c_str(), c.list, c.listName.c_str(), 0, nullptr, nullptr),
              HX_PACKAGE_NOT_BUILT)
        << deploy;
    // The row is written before the build and is not taken back when the build fails.
    EXPECT_EQ(Query("SELECT 1 FROM PackageList WHERE Deployment = '" + deploy + "'").size(), 1u);
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"fw.bin", "noext"})) << deploy;
  }
  // The file list exists for the insert check but cannot be read by the build.
  Exec("CREATE VIEW FilesList AS SELECT 'fl' AS Name;");
  // The view has a Name column and no other, so the check finds "fl" while the build's query for
  // the file columns fails. The cases above name no list, so no FilesList table stands in the way
  // of the view.
  EXPECT_EQ(Composed("dx", "bad.pkg", "", "", "fl"), HX_PACKAGE_NOT_BUILT);
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"fw.bin", "noext"}));
}

TEST_F(PackageTest, InsertChecksComeBeforeAnyWrite) {
  // These calls are refused before the row is written, unlike failed builds, which keep it. The
  // project suffix is matched by case: "/a/b.Prj" is refused here, while a path ending in ".prj"
  // gets as far as the build.
  struct Case {
    const char* deploy;
    const char* package;
    int32_t mode;
    const char* project;
    int32_t list;
    const char* listName;
    int32_t expected;
  } cases[] = {
      {"", "p.pkg", 0, "", 0, "", HX_ERR_INVALID_ARG},
      {"d", "", 0, "", 0, "", HX_ERR_INVALID_ARG},
      {"d", "p.pkg", 1, "", 0, "", HX_ERR_INVALID_ARG},  // empty project path fails here
      {"d", "p.pkg", 1, "/a/b.Prj", 0, "", HX_ERR_INVALID_ARG},
      {"d", "p.pkg", 0, "", 1, "nope", HX_ERR_FILELIST_MISSING},
      {"d", "p.pkg", 0, "", 1, "", HX_ERR_FILELIST_MISSING},
      {"taken", "p.pkg", 0, "", 0, "", HX_ERR_KEY_EXISTS},
  };
  HX_DBSetFilesList("", "", "", 0, 0, 9, nullptr, nullptr);  // creates an empty FilesList
  ASSERT_EQ(Composed("taken", "first.pkg", "", ""), 0);
  const std::string first = ReadFile(File("first.pkg"));
  for (const Case& c : cases) {
    EXPECT_EQ(HX_DBSetPackageList(c.deploy, c.package, c.mode, c.project, 0, "", 0, "", c.list, c.listName, 0, nullptr,
                                  nullptr),
              c.expected)
        << c.deploy << " " << c.package;
    EXPECT_EQ(Query("SELECT Deployment FROM PackageList"), (Rows{{"taken"}}));
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"first.pkg"}));
  }
  EXPECT_EQ(HX_DBSetPackageList("d", "p", 0, "", 0, "", 0, "", 0, "", 3, nullptr, nullptr), HX_ERR_NO_DATA);
  // The project rule is checked before the action, so the unknown action 3 gives this code and not
  // the one above.
  EXPECT_EQ(HX_DBSetPackageList("d", "p", 1, "x", 0, "", 0, "", 0, "", 3, nullptr, nullptr), HX_ERR_INVALID_ARG);
  // No folder for the package, while the database stays where it is.
  const std::string database = theApp().Database().m_strPath;
  // The database path is saved before this call and put back after it, so only the package folder
  // is empty when the insert runs.
  theApp().UseInstallDir("");
  theApp().Database().m_strPath = database;
  EXPECT_EQ(Composed("d", "p.pkg", "", ""), HX_ERR_INVALID_ARG);
}

TEST_F(PackageTest, APackageNameNeverReachesOutsideTheFolder) {
  std::filesystem::create_directory(File("sub"));
  for (const char* name : {"../escape.pkg", "sub/inner.pkg", "..", "sub\\x"}) {
    // The name serves as the deployment too, which keeps the keys distinct. The backslash is
    // refused on Linux as well, where it could be part of a file name.
    EXPECT_EQ(Composed(name, name, "", ""), HX_PACKAGE_NOT_BUILT) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "escape.pkg"));
  EXPECT_TRUE(std::filesystem::is_empty(File("sub")));
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"sub"}));
  // Deleting such rows removes nothing outside either.
  WriteFile((dir_.parent_path() / "escape.pkg").string(), "keep");
  // Without a criterion every row goes, among them the one named "../escape.pkg", whose path would
  // lead to the file just written.
  EXPECT_EQ(HX_DBSetPackageList("", "", 0, "", 0, "", 0, "", 0, "", 1, nullptr, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.parent_path() / "escape.pkg"));
  // The file lies outside dir_, so the test removes it itself.
  std::filesystem::remove(dir_.parent_path() / "escape.pkg");
}

TEST_F(PackageTest, AnUpdateRebuildsThroughTheTemporaryFile) {
  WriteFile(File("a.exe"), "OLD");
  WriteFile(File("b.exe"), "NEW");
  ASSERT_EQ(Composed("dep", "p.pkg", "", File("a.exe")), 0);
  const std::string before = ReadFile(File("p.pkg"));
  // Rebuilt from the call's values, whichever columns the update sets.
  EXPECT_EQ(HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 1, File("b.exe").c_str(), 0, "", 2, "pDeployName",
                                "pProgramPath"),
            0);
  // The package holds b.exe, the path given in the call.
  EXPECT_EQ(Records("p.pkg"), (std::vector<Record>{{18, -1, "D:\\program\\b.exe", "NEW"}}));
  EXPECT_EQ(Query("SELECT ProgramPath FROM PackageList"), (Rows{{File("b.exe")}}));
  const std::string rebuilt = ReadFile(File("p.pkg"));

  // A failed rebuild leaves the row updated and the previous package file as it was.
  EXPECT_EQ(HX_DBSetPackageList("dep", "p.pkg", 0, "", 0, "", 1, File("noext").c_str(), 0, "", 2, "pDeployName",
                                "pProgramPath"),
            HX_PACKAGE_NOT_BUILT);
  EXPECT_EQ(ReadFile(File("p.pkg")), rebuilt);
  EXPECT_EQ(Query("SELECT ProgramPath FROM PackageList"), (Rows{{File("noext")}}));
  // A rule broken in the call changes neither the rows nor the file.
  EXPECT_EQ(HX_DBSetPackageList("dep", "p.pkg", 1, "", 0, "", 0, "", 0, "", 2, "pDeployName", "nProject"),
            HX_ERR_INVALID_ARG);
  // Mode is still 0, so the empty project path was refused before the update reached the table.
  EXPECT_EQ(Query("SELECT Mode FROM PackageList"), (Rows{{"0"}}));
  // An update that leaves the package name out cannot build a package.
  EXPECT_EQ(
      HX_DBSetPackageList("dep", "", 0, "", 0, "", 1, File("a.exe").c_str(), 0, "", 2, "pDeployName", "pProgramPath"),
      HX_PACKAGE_NOT_BUILT);
  EXPECT_EQ(ReadFile(File("p.pkg")), rebuilt);
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"a.exe", "b.exe", "p.pkg"}));
  // Both packages have the same length, since only a letter of the name and three data bytes
  // differ, so it is the content that proves the rebuild.
  EXPECT_NE(before, rebuilt);
}

TEST_F(PackageTest, ABuildTouchesNoOtherPackageFile) {
  WriteFile(File("a.exe"), "A");
  WriteFile(File("b.exe"), "B");
  // Names that a temporary file of the build of "p" might have had.
  for (const char* other : {"temp_p", "p.tmp", "p~", ".p"})
    ASSERT_EQ(Composed(other, other, File("a.exe"), ""), 0) << other;
  // Saved in the order of the name list; the loop below counts i through the same list, so the
  // lists have to stay alike.
  std::vector<std::string> others;
  for (const char* other : {"temp_p", "p.tmp", "p~", ".p"}) others.push_back(ReadFile(File(other)));
  ASSERT_EQ(Composed("d", "p", "", File("b.exe")), 0);
  ASSERT_EQ(
      HX_DBSetPackageList("d", "p", 0, "", 1, File("a.exe").c_str(), 0, "", 0, "", 2, "pDeployName", "nFW,pFWPath"), 0);
  // The row still has the program b.exe from the insert, but the package has only firmware: the
  // rebuild takes the call's values, where the program flag is 0.
  EXPECT_EQ(Records("p"), (std::vector<Record>{{17, -1, "a.exe", "A"}}));
  int i = 0;
  for (const char* other : {"temp_p", "p.tmp", "p~", ".p"}) {
    EXPECT_EQ(ReadFile(File(other)), others[i++]) << other;
    EXPECT_EQ(Records(other), (std::vector<Record>{{17, -1, "a.exe", "A"}})) << other;
  }
  EXPECT_EQ(FolderFiles(), (std::vector<std::string>{".p", "a.exe", "b.exe", "p", "p.tmp", "p~", "temp_p"}));
}

TEST_F(PackageTest, PackageNamesUpToTheFolderLimitAreBuilt) {
  WriteFile(File("a.exe"), "A");
  // Common file systems allow 255 bytes in a name. A temporary name made by adding four characters
  // would just fit at 251 and be too long at 254, so building must not depend on a longer name.
  for (size_t length : {251u, 254u, 255u}) {
    const std::string name(length, 'n');
    std::string deploy = "d";
    deploy += std::to_string(length);
    EXPECT_EQ(Composed(deploy.c_str(), name.c_str(), "", ""), 0) << length;
    EXPECT_EQ(Records(name), std::vector<Record>{}) << length;
    EXPECT_EQ(HX_DBSetPackageList(deploy.c_str(), name.c_str(), 0, "", 0, "", 1, File("a.exe").c_str(), 0, "", 2,
                                  "pDeployName", "nProgram"),
              0)
        << length;
    EXPECT_EQ(Records(name), (std::vector<Record>{{18, -1, "D:\\program\\a.exe", "A"}})) << length;
    // Removed so that the listing at the end shows only what the 256-character name might have
    // left.
    std::filesystem::remove(File(name));
  }
  // Past the limit no file of that name can exist: the row stays, unbuilt.
  EXPECT_EQ(Composed("d256", std::string(256, 'n').c_str(), "", ""), HX_PACKAGE_NOT_BUILT);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"a.exe"});
}

TEST_F(PackageTest, ASecondRowWithTheSamePackageNameRebuildsIt) {
  WriteFile(File("a.exe"), "A");
  WriteFile(File("fw.bin"), "F");
  ASSERT_EQ(Composed("d1", "shared.pkg", "", File("a.exe")), 0);
  ASSERT_EQ(Composed("d2", "shared.pkg", File("fw.bin"), ""), 0);
  // The second build replaces the file as a whole: the program record from d1 is gone.
  EXPECT_EQ(Records("shared.pkg"), (std::vector<Record>{{17, -1, "fw.bin", "F"}}));
  // A failed build for a third row does not destroy the package the others name.
  const std::string good = ReadFile(File("shared.pkg"));
  // The path lacks a dot, which makes the build fail. A path such as "gone.exe" would only be left
  // out, and the shared package would be replaced by an empty one.
  EXPECT_EQ(Composed("d3", "shared.pkg", "", File("noext")), HX_PACKAGE_NOT_BUILT);
  EXPECT_EQ(ReadFile(File("shared.pkg")), good);
}

TEST_F(PackageTest, ADeleteRemovesEveryPackageFileThatNoRowNamesAnyLonger) {
  for (const char* d : {"d1", "d2"}) ASSERT_EQ(Composed(d, "shared.pkg", "", ""), 0);
  ASSERT_EQ(Composed("d3", "other.pkg", "", ""), 0);
  ASSERT_EQ(Composed("d4", "third.pkg", "", ""), 0);

  EXPECT_EQ(HX_DBSetPackageList("d1", "", 0, "", 0, "", 0, "", 0, "", 1, "pDeployName", nullptr), 0);
  EXPECT_TRUE(Exists("shared.pkg")) << "d2 still names it";
  EXPECT_EQ(HX_DBSetPackageList("zz", "", 0, "", 0, "", 0, "", 0, "", 1, "pDeployName", nullptr),
            HX_ERR_CRITERION_NOT_FOUND);
  // One delete selecting rows of several packages removes all their files.
  EXPECT_EQ(HX_DBSetPackageList("", "", 0, "", 0, "", 0, "", 0, "", 1, "nFW", nullptr), 0);
  EXPECT_EQ(Query("SELECT Deployment FROM PackageList"), Rows{});
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{});
}

TEST_F(PackageTest, BuildsFromSeveralThreadsEachComeOutWhole) {
  WriteFile(File("big.bin"), std::string(200000, 'x'));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // The threads compete for one database file, so waiting for a lock is given many tries. It is
  // set before the first thread starts because the value is shared by all of them.
  CDeployDatabase::s_nWaitTries = 1000;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // t is captured by value, as the loop changes it while threads run. Each thread has its own
      // deployment and package name, so only the database and the folder are shared.
      const std::string name = std::string("t").append(std::to_string(t));
      if (Composed(name.c_str(), (name + ".pkg").c_str(), File("big.bin"), "") != 0) ++failures;
    });
  // Every thread has to end before the counter and the packages are read, and before the locals
  // captured by reference go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // Comparing all 200000 bytes would reveal a package cut short or mixed with another thread's
  // output.
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(Records(std::string("t").append(std::to_string(t)).append(".pkg")),
              (std::vector<Record>{{17, -1, "big.bin", std::string(200000, 'x')}}));
}

}  // namespace
