// Large stdio buffers where a transfer's file is written or read a kilobyte
// at a time: the system is asked once per buffer, not once per few blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/replacing_file.h"
#include "platform/stream_buffer.h"
#include "support/portable.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each test has a temporary folder of its own, so whatever BesideBytes finds next to the target
// was put there by the file under test.
class StreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::MakeTempDir("hexlane-buffer-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The bytes on disk of the folder's files other than the target.
  uintmax_t BesideBytes(const fs::path& target) const {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != target) n += fs::file_size(e.path());
    return n;
  }
  std::string dir_;
};

TEST_F(StreamBufferTest, AnUploadsNewFileReachesTheDiskAQuarterMiBAtATime) {
  const fs::path target = fs::path(dir_) / "up.bin";
  hx::CReplacingFile f;
  ASSERT_TRUE(f.Open(target.string().c_str()));
  std::vector<uint8_t> block(1024);
  // 200 blocks are 204800 bytes, less than the 262144 of a quarter MiB, so nothing may have been
  // written out yet.
  for (size_t k = 0; k < 200; ++k) {
    block.assign(block.size(), static_cast<uint8_t>(k));
    ASSERT_TRUE(f.Write(block.data(), block.size()));
  }
  EXPECT_EQ(BesideBytes(target), 0u) << "200 blocks went to the disk before the buffer was full";
  // The total grows to 307200 bytes and passes 262144, so at least one full buffer must be on
  // disk; the rest may stay in memory until Commit.
  for (size_t k = 200; k < 300; ++k) ASSERT_TRUE(f.Write(block.data(), block.size()));
  EXPECT_GE(BesideBytes(target), 256u * 1024);
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(fs::file_size(target), 300u * 1024);
}

#ifndef _WIN32
TEST_F(StreamBufferTest, AReadTakesTheWholeBufferFromTheSystem) {
  const fs::path p = fs::path(dir_) / "src.bin";
  {
    std::FILE* w = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(w, nullptr);
    const std::vector<char> bytes(200 * 1024, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), w);
    std::fclose(w);
  }
  std::FILE* f = std::fopen(p.string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  hx::CStreamBuffer buffer;
  // Attached before the first read, since stdio takes a new buffer only before other operations on
  // the stream.
  buffer.Attach(f, 64 * 1024);
  char c = 0;
  ASSERT_EQ(std::fread(&c, 1, 1, f), 1u);
  // Moving by 0 only reports the descriptor's offset: the program took one byte, but stdio has
  // already read 65536 of the file's 204800.
  EXPECT_EQ(::lseek(::fileno(f), 0, SEEK_CUR), 64 * 1024);
  std::fclose(f);
}
#endif

}  // namespace
