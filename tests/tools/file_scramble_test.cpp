// Scrambling local files: the byte shift, the export's outputs, and what a
// refused or failed call leaves on disk.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <numeric>
#include <random>

#include "hexlane/hexlane.h"
#include "tools/file_scramble.h"
#include "tools/tools_fixture.h"

namespace {

using hxtest::Bytes;

// Entries past 8 bits and below 0 show that only the low byte counts.
const hx::ScrambleKey kTestKey = {1, 2, 0x80, 0xFF, 0x100, 0x1FF, -1, 7, 0, 250};

// Works on its own copy of the text, so the caller's plain bytes stay for comparison. The offset
// is the position of s within the whole file and picks the key entry to start with: offset 81
// starts at entry 1.
std::string Scrambled(std::string s, const hx::ScrambleKey& key, uint64_t offset = 0) {
  hx::ScrambleBytes(reinterpret_cast<uint8_t*>(s.data()), s.size(), offset, key);
  return s;
}

// The rule written out byte by byte, to hold the vectorised code against.
std::string ByTheRule(const std::string& plain, const hx::ScrambleKey& key, int times = 1) {
  std::string s = plain;
  // The cast to char keeps the low 8 bits of the sum: 0xFF + 0x80 is 0x17F and becomes 0x7F. With
  // times = 2 the result is that of scrambling twice.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>(static_cast<uint8_t>(s[i]) + times * (key[i % 10] & 0xFF));
  return s;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and
// platform, and a failure can be repeated. The cast keeps the low byte of each number.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The expected bytes are written out by hand and do not come from ByTheRule, so the two check the
// code independently. For the last entry, 250, the byte 0x80 gives 0x80 + 0xFA = 0x17A, stored as
// 0x7A; the entries 0x1FF and -1 both act as 0xFF.
TEST(ScrambleBytes, ShiftsByTheLowByteOfTheKeyEntryAndWraps) {
  const struct {
    const char* name;
    std::string plain, scrambled;
  } cases[] = {
      {"zeros become the low key bytes; byte 10 reuses entry 0", std::string(12, '\0'),
       Bytes({0x01, 0x02, 0x80, 0xFF, 0x00, 0xFF, 0xFF, 0x07, 0x00, 0xFA, 0x01, 0x02})},
      {"sums past 255 wrap", std::string(10, '\x80'),
       Bytes({0x81, 0x82, 0x00, 0x7F, 0x80, 0x7F, 0x7F, 0x87, 0x80, 0x7A})},
      {"0xFF plus the key", std::string(11, '\xFF'),
       Bytes({0x00, 0x01, 0x7F, 0xFE, 0xFF, 0xFE, 0xFE, 0x06, 0xFF, 0xF9, 0x00})},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scrambled(c.plain, kTestKey), c.scrambled);
  }
}

TEST(ScrambleBytes, PiecesWithTheirOffsetsMatchTheRuleOverTheWholeFile) {
  const std::string plain = RandomBytes(1000, 1);
  const std::string expected = ByTheRule(plain, kTestKey);
  EXPECT_EQ(Scrambled(plain, kTestKey), expected);
  // The cuts lie on and next to multiples of the key's length of 10. After a cut at 80 the second
  // piece starts at entry 0 again, after 79 at entry 9; a piece that ignored its offset would go
  // wrong at 79 but not at 80.
  for (size_t cut : {1u, 9u, 10u, 79u, 80u, 81u, 333u, 999u}) {
    SCOPED_TRACE(cut);
    const std::string joined = Scrambled(plain.substr(0, cut), kTestKey) + Scrambled(plain.substr(cut), kTestKey, cut);
    EXPECT_EQ(joined, expected);
  }
}

TEST(ScrambleBytes, RestoreUndoesEveryByteValueAtEveryKeyPosition) {
  // 2560 is 256 byte values times 10 key positions. Dividing the index by 10 gives each value ten
  // neighbouring bytes, one under each key entry: value 0 fills bytes 0 to 9, value 255 fills 2550
  // to 2559.
  std::string all(2560, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i / 10);
  for (const auto* key : {&kTestKey, &hx::FileScrambleKey}) {
    std::string s = Scrambled(all, *key);
    // Restoring needs the same offset and key as the scrambling did, here 0 and the key of this
    // round.
    hx::RestoreBytes(reinterpret_cast<uint8_t*>(s.data()), s.size(), 0, *key);
    EXPECT_EQ(s, all);
  }
}

class EncryptFile : public hxtest::ToolsDir {
 protected:
  void SetUp() override {
    // This override replaces the base class's SetUp, so the base version has to be called here,
    // before anything else.
    hxtest::ToolsDir::SetUp();
    // Without a non-zero entry the wrap cases below would prove nothing.
    ASSERT_TRUE(
        std::any_of(hx::FileScrambleKey.begin(), hx::FileScrambleKey.end(), [](int32_t k) { return (k & 0xFF) != 0; }));
  }
};

TEST_F(EncryptFile, WritesTheScrambledSourceToTheTarget) {
  // Adding the key to zero bytes leaves the key's own low bytes, so this string is the expected
  // output for ten zeros.
  std::string lowKey;
  for (int32_t k : hx::FileScrambleKey) lowKey.push_back(static_cast<char>(k));
  const std::string random = RandomBytes(200000, 2);  // past the writer's buffer
  const std::string big = RandomBytes((3 << 20) + 7, 6);
  const struct {
    const char* name;
    std::string plain, expected;
  } cases[] = {
      {"empty source, empty target", "", ""},
      {"ten zero bytes become the low key bytes", std::string(10, '\0'), lowKey},
      {"byte 10 shifts like byte 0", std::string(11, 'A'), ByTheRule(std::string(11, 'A'), hx::FileScrambleKey)},
      {"0xFF bytes wrap past 255", std::string(23, '\xFF'), ByTheRule(std::string(23, '\xFF'), hx::FileScrambleKey)},
      {"200 kB of random bytes", random, ByTheRule(random, hx::FileScrambleKey)},
      // Read pieces start at offsets that are no multiple of the key's length.
      {"3 MiB and 7 bytes, past the tool's read piece", big, ByTheRule(big, hx::FileScrambleKey)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path("plain"), c.plain);
    Write(Path("out"), std::string(3000, 'x'));  // longer than some results: no old tail may stay
    // A failed call ends the whole test here, since the checks on its output would have nothing to
    // compare.
    ASSERT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("out").c_str()), HX_OK);
    EXPECT_EQ(Read(Path("out")), c.expected);
    // With a separate target the source is only read and must come out unchanged.
    EXPECT_EQ(Read(Path("plain")), c.plain);
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "plain"}));
  }
}

// Scrambling adds the key and does not undo itself, so a second call shifts each byte once more
// instead of giving back the plain text.
TEST_F(EncryptFile, NullTargetScramblesTheSourceInPlaceAndAgainOnASecondCall) {
  const std::string plain = RandomBytes(5000, 3);
  Write(Path("f"), plain);
  ASSERT_EQ(HX_EncryptFile(Path("f").c_str(), nullptr), HX_OK);
  EXPECT_EQ(Read(Path("f")), ByTheRule(plain, hx::FileScrambleKey));
  ASSERT_EQ(HX_EncryptFile(Path("f").c_str(), nullptr), HX_OK);
  EXPECT_EQ(Read(Path("f")), ByTheRule(plain, hx::FileScrambleKey, 2));
  EXPECT_EQ(Names(), std::vector<std::string>{"f"});
}

// Here source and target are one file of more than 2 MiB. A tool that wrote over it while still
// reading would lose or shift twice the bytes it had not read yet; the comparison covers the full
// length.
TEST_F(EncryptFile, ASourceLargerThanAReadPieceIsScrambledInPlaceWhole) {
  const std::string plain = RandomBytes((2 << 20) + 3, 7);
  Write(Path("f"), plain);
  ASSERT_EQ(HX_EncryptFile(Path("f").c_str(), nullptr), HX_OK);
  EXPECT_EQ(Read(Path("f")), ByTheRule(plain, hx::FileScrambleKey));
  EXPECT_EQ(Names(), std::vector<std::string>{"f"});
}

// The target is given but is the source under another spelling, so the result must match that of a
// null target.
TEST_F(EncryptFile, TargetNamingTheSourceScramblesInPlace) {
  const std::string plain = RandomBytes(100, 4);
  Write(Path("f"), plain);
  ASSERT_EQ(HX_EncryptFile(Path("f").c_str(), (m_strDir + "/./f").c_str()), HX_OK);
  EXPECT_EQ(Read(Path("f")), ByTheRule(plain, hx::FileScrambleKey));
}

// Shows that a reader can restore a scrambled file in blocks, given each block's offset. The 3080
// bytes make three blocks of 1024 and one of 8, and the second starts at key entry 1024 % 10 = 4.
TEST_F(EncryptFile, RestoringBlockByBlockGivesBackThePlainFile) {
  std::string plain = RandomBytes(3000, 5);
  plain += std::string(40, '\xFF') + std::string(40, '\xF0');  // sums past 255
  Write(Path("plain"), plain);
  ASSERT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("scr").c_str()), HX_OK);
  std::string s = *Read(Path("scr"));
  // If the export had only copied the file, the comparison at the end would be no proof of
  // restoring.
  ASSERT_NE(s, plain);
  for (size_t at = 0; at < s.size(); at += 1024)  // the download's block size
    hx::RestoreBytes(reinterpret_cast<uint8_t*>(s.data()) + at, std::min<size_t>(1024, s.size() - at), at);
  EXPECT_EQ(s, plain);
}

#ifndef _WIN32  // POSIX links and access rights
TEST_F(EncryptFile, WritesThroughASymbolicLinkAndKeepsAccessRights) {
  Write(Path("plain"), "abc");
  Write(Path("real"), "old content");
  // Mode 0640 is set explicitly, so the check at the end does not depend on the umask in force
  // when the file was created.
  ASSERT_EQ(chmod(Path("real").c_str(), 0640), 0);
  // The link's target is relative and is resolved from the link's own folder, where "real" lies.
  std::filesystem::create_symlink("real", Path("link"));
  ASSERT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("link").c_str()), HX_OK);
  // is_symlink looks at the link itself. Replacing the link by a regular file would give the right
  // content under its name but fail here and leave "real" old.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("real")), ByTheRule("abc", hx::FileScrambleKey));
  EXPECT_EQ(std::filesystem::status(Path("real")).permissions(), std::filesystem::perms(0640));
}
#endif

// Unlike the conversion, this export has one code for a source and a target that cannot be opened,
// so the rows need no expected result of their own.
TEST_F(EncryptFile, RefusedCallsLeaveEveryFileAsItWas) {
  std::filesystem::create_directory(Path("folder"));
  Write(Path("plain"), "plain bytes");
  Write(Path("old"), "old target");
  Write(Path("afile"), "a file, not a folder");
  const struct {
    const char* name;
    const char* source;
    std::string target;
  } cases[] = {
      {"source missing, existing target", "missing", "old"},
      {"source missing, new target", "missing", "new"},
      {"source is a folder", "folder", "new"},
      {"target folder is a regular file", "plain", "afile/new"},
      {"target is a folder", "plain", "folder"},
  };
  // The listing before the calls is the reference; a refused call must neither add "new" nor
  // remove "old".
  const auto before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HX_EncryptFile(Path(c.source).c_str(), Path(c.target).c_str()), HX_ERR_FILE_NOT_OPENED);
    EXPECT_EQ(Read(Path("plain")), "plain bytes");
    EXPECT_EQ(Read(Path("old")), "old target");
    EXPECT_EQ(Read(Path("afile")), "a file, not a folder");
    EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
    EXPECT_EQ(Names(), before);
  }
  EXPECT_EQ(HX_EncryptFile(nullptr, Path("new").c_str()), HX_ERR_FILE_NOT_OPENED);
  // With a null target the missing source is also the file to be written, and it must not be
  // created.
  EXPECT_EQ(HX_EncryptFile(Path("missing").c_str(), nullptr), HX_ERR_FILE_NOT_OPENED);
  EXPECT_EQ(Names(), before);
}

#ifdef HXTEST_HAS_FILE_SIZE_LIMIT  // a full disk is played with a file size limit
// The 200000 bytes of output pass the limit of 4096 in the middle of writing, so a partial result
// exists when the call fails.
TEST_F(EncryptFile, AFailedWriteKeepsTheOldTargetAndTheSourceWhole) {
  const std::string plain = RandomBytes(200000, 6);
  Write(Path("plain"), plain);
  Write(Path("old"), "old target");
  auto encrypt = [&](const char* target) {
    return hxtest::WithFileSizeLimit(4096, [&] { return HX_EncryptFile(Path("plain").c_str(), target); });
  };
  EXPECT_EQ(encrypt(Path("old").c_str()), HX_ERR_FILE_NOT_OPENED);
  EXPECT_EQ(Read(Path("old")), "old target");
  // In place the source is the only copy, so a failure must leave it complete.
  EXPECT_EQ(encrypt(nullptr), HX_ERR_FILE_NOT_OPENED);
  EXPECT_EQ(Read(Path("plain")), plain);
  EXPECT_EQ(encrypt(Path("new").c_str()), HX_ERR_FILE_NOT_OPENED);
  // Checked after all three calls: neither "new" nor a partial file from any of them may remain.
  EXPECT_EQ(Names(), (std::vector<std::string>{"old", "plain"}));
}
#endif

}  // namespace
