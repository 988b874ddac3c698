// Reading a local file whole: its content, and the same answer for every kind
// of path that is not a readable regular file.
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/portable.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each test gets a temporary directory of its own, fills it with files, folders or pipes, and
// hands their paths to ReadWholeFile. The checks look at two things together: the outcome returned
// and what is left in the caller's vector. Content must come back unchanged, while a refused path
// must report its own kind of refusal and leave the vector empty.
class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::MakeTempDir("hexlane-whole-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up cannot fail a test that
    // passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }

  std::string dir_;
};

TEST_F(WholeFileTest, ReadsTheContentByteForByte) {
  std::string content(200000, '\0');  // several reads' worth, NULs and high bytes
  // As 7 shares no factor with 256, the pattern runs through all 256 byte values before it
  // repeats.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(Path("f.bin"), std::ios::binary) << content;
  std::ofstream(Path("empty"), std::ios::binary);
  // The vector starts with stale bytes, so the empty file below also shows that old content is
  // cleared, not appended to.
  std::vector<uint8_t> data{1, 2, 3};
  ASSERT_EQ(hx::ReadWholeFile(Path("f.bin").c_str(), data), hx::WholeFile::kRead);
  EXPECT_EQ(std::string(data.begin(), data.end()), content);
  ASSERT_EQ(hx::ReadWholeFile(Path("empty").c_str(), data), hx::WholeFile::kRead);
  EXPECT_TRUE(data.empty());
}

TEST_F(WholeFileTest, PathsThatAreNoReadableFileLeaveNothing) {
  fs::create_directory(Path("folder"));
  struct Case {
    std::string path;
    hx::WholeFile expected;
  } cases[] = {
      {Path("missing"), hx::WholeFile::kNotOpened}, {"", hx::WholeFile::kNotOpened},
      {Path("folder"), hx::WholeFile::kNotRegular},
#ifndef _WIN32
      {"/dev/null", hx::WholeFile::kNotRegular},    {"/dev/zero", hx::WholeFile::kNotRegular},  // would never end
#endif
  };
  for (const Case& c : cases) {
    // The one byte put in beforehand must be gone after a refusal.
    std::vector<uint8_t> data{1};
    EXPECT_EQ(hx::ReadWholeFile(c.path.c_str(), data), c.expected) << c.path;
    EXPECT_TRUE(data.empty()) << c.path;
  }
  std::vector<uint8_t> data;
  EXPECT_EQ(hx::ReadWholeFile(nullptr, data), hx::WholeFile::kNotOpened);
}

#ifndef _WIN32
TEST_F(WholeFileTest, APipeWithoutWriterIsRefusedAtOnce) {
  // A blocking open of a pipe for reading waits for a writer, so a wrong implementation would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  std::vector<uint8_t> data;
  EXPECT_EQ(hx::ReadWholeFile(Path("pipe").c_str(), data), hx::WholeFile::kNotRegular);
}

TEST_F(WholeFileTest, AFileBeyondTheLimitIsRefusedBeforeItIsRead) {
  // Sparse: no disk space, and the refusal must come before any of it is read.
  std::ofstream(Path("big"), std::ios::binary);
  // Widening before the addition keeps limit + 1 from wrapping in a narrower type.
  fs::resize_file(Path("big"), uint64_t{hx::kWholeFileLimit} + 1);
  std::vector<uint8_t> data;
  EXPECT_EQ(hx::ReadWholeFile(Path("big").c_str(), data), hx::WholeFile::kTooLarge);
  // Zero capacity shows more than an empty vector would: no buffer was ever reserved for the
  // content.
  EXPECT_EQ(data.capacity(), 0u);
}
#endif

}  // namespace
